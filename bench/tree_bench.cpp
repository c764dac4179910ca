// Register reads of one device tree from several threads at once: each thread holds a reader
// for its whole pass and parses every value into an arena of its own, so the threads share no
// lock but the tree's read lock. Compare items_per_second of threads:8 with threads:1.
#include <benchmark/benchmark.h>

#include <string>

#include "vyr/tree/registerobj.h"
#include "vyr/tree/translationtree.h"
#include "vyr/typescpp/duqtype.h"

namespace {

constexpr uint32_t kRegisters = 10000;
constexpr uint32_t kFirstHandle = 0x1000;

IRefPtr<TranslationTree>& SharedTree() {
  static IRefPtr<TranslationTree>* tree = [] {
    RefPtr<ObjList> list(new ObjList());
    for (uint32_t i = 0; i < kRegisters; ++i) {
      const ZRString text(std::string_view(std::to_string(i * 0.25 + 1000.5)));
      list->Insert(
          std::make_unique<RegisterObj>(kFirstHandle + i, 23, 0x100, ZRString("Numeric"), &text));
    }
    return new IRefPtr<TranslationTree>(new TranslationTree(list));
  }();
  return *tree;
}

void BM_ReadAllRegisterValues(benchmark::State& state) {
  SetArenaOwnershipCheck(false);  // as after the module's attach
  const IRefPtr<TranslationTree>& tree = SharedTree();
  for (auto _ : state) {
    RegisteredMemoryBlob arena(64 * 1024);
    TranslationTreeReader reader(tree);
    for (uint32_t i = 0; i < kRegisters; ++i) {
      auto* reg = static_cast<RegisterObj*>(reader.Find(kFirstHandle + i));
      benchmark::DoNotOptimize(reg->GetValue(&arena));
    }
  }
  state.SetItemsProcessed(state.iterations() * kRegisters);
}
BENCHMARK(BM_ReadAllRegisterValues)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
