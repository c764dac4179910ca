// The request path end to end: a 20-statement program of register reads answered from the
// object tree through Process, on one thread and on eight; and the tree's share of it (the same
// 20 reads straight from the method invoker), so that the time outside the tree shows. Beside
// them a memcpy on every thread shows how the machine itself scales at the time of the run (a
// loaded machine scales less). The runs interleave at random, five of each; at the end it prints
// the medians: a request's time on one thread and each throughput on 8 threads over that on one.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "../tests/xl/request_fixture.h"
#include "ratio_report.h"
#include "xl/process.h"

using namespace request_test;

namespace {

constexpr uint32_t kStatements = 20;

// A tree of kStatements numeric registers with values, handles 0x1000 up.
IRefPtr<TranslationTree> RegisterTree() {
  RefPtr<ObjList> list(new ObjList());
  for (uint32_t i = 0; i < kStatements; ++i) {
    const ZRString value((std::to_string(100 + i) + "u").c_str());
    list->Insert(std::make_unique<RegisterObj>(Args(0x1000 + i, 23, "reg"), &value));
  }
  return IRefPtr<TranslationTree>(new TranslationTree(list));
}

struct Setup {
  Setup() {
    SetArenaOwnershipCheck(false);
    XL::SetTranslatorRowSource(
        [] {
          return std::vector<XL::TranslatorRow>{{7, "KT2610_LE", 502}};
        },
        [] { return 0.0; });
    const IRefPtr<TranslationTree> t = tree;
    XL::SetDeviceTranslatorMaker([t](int32_t, const ZRString&) {
      return IRefPtr<XL::Engine>(new FixtureTranslator(t, nullptr));
    });
    std::vector<StatementSpec> statements;
    for (uint32_t i = 0; i < kStatements; ++i) statements.push_back({0x1000 + i, 21, nullptr});
    request = ProgramRequest(statements);
  }
  IRefPtr<TranslationTree> tree = RegisterTree();
  std::vector<uint8_t> request;
};

Setup& Shared() {
  static Setup* s = new Setup;
  return *s;
}

void BM_ProcessTwentyReads(benchmark::State& state) {
  const std::vector<uint8_t>& request = Shared().request;
  std::vector<uint8_t> reply(4096);
  for (auto _ : state) {
    int32_t length = static_cast<int32_t>(reply.size());
    if (!XL::ProcessRequest(nullptr, request.data(), static_cast<int32_t>(request.size()),
                            reply.data(), &length, nullptr)) {
      state.SkipWithError("Process failed");
      break;
    }
    benchmark::DoNotOptimize(length);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ProcessTwentyReads)->Threads(1)->Threads(8)->UseRealTime();

// Each thread copies a buffer of its own that stays in its core's cache.
void BM_Memcpy(benchmark::State& state) {
  std::vector<uint8_t> from(16384, 1);
  std::vector<uint8_t> to(from.size());
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Memcpy)->Threads(1)->Threads(8)->UseRealTime();

// The tree's share: the same reads through the invoker, each request in a fresh arena.
void BM_TreeTwentyReads(benchmark::State& state) {
  const IRefPtr<TranslationTree>& tree = Shared().tree;
  XLVYR::VYRMethodInvoker invoker;
  for (auto _ : state) {
    RegisteredMemoryBlob blob(4096);
    DUQType* arg = new (&blob) VoidType(&blob);
    for (uint32_t i = 0; i < kStatements; ++i)
      benchmark::DoNotOptimize(
          XLVYR::VYRMethodInvoker::Dispatch(invoker, 0x1000 + i, tree, 21, arg));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TreeTwentyReads)->Threads(1)->Threads(8)->UseRealTime();

std::string Name(const char* benchmark, int threads) {
  return std::string(benchmark) + "/real_time/threads:" + std::to_string(threads);
}

}  // namespace

int main(int argc, char** argv) {
  bench::RatioTable time{"median time per request, one thread", {}};
  time.rows.push_back({"Process, 20 reads", Name("BM_ProcessTwentyReads", 1), ""});
  time.rows.push_back({"tree alone, 20 reads", Name("BM_TreeTwentyReads", 1), ""});
  bench::RatioTable scaling{"throughput on 8 threads / on one", {}};
  for (const char* b : {"BM_ProcessTwentyReads", "BM_TreeTwentyReads", "BM_Memcpy"})
    scaling.rows.push_back({b + 3, Name(b, 8), Name(b, 1), true});
  return bench::RunWithRatios(argc, argv, {time, scaling});
}
