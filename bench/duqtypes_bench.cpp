// The hot paths of the typed values: class tests (every typed append and every encode of an
// invocation asks one), equality of long containers, and duplication of a log read's answer.
#include <benchmark/benchmark.h>

#include <memory>

#include "vyr/typescpp/duqtypes.h"

namespace {

// Values count up from 0, so two calls with the same n give equal contents in distinct objects;
// the container and its elements come from the caller's blob, which must outlive them.
DUQTypeContainer* Numbers(MemoryBlob* blob, int64_t n) {
  auto* c = DUQNew<DUQTypeContainer>(blob);
  for (int64_t i = 0; i < n; ++i) c->append(DUQNew<UnsignedType>(blob, static_cast<uint32_t>(i)));
  return c;
}

// Both containers are built before timing and hold equal values, so no early mismatch can cut the
// comparison short.
void BM_ContainerEquality(benchmark::State& state) {
  RegisteredMemoryBlob blob(1 << 16);
  DUQTypeContainer* a = Numbers(&blob, state.range(0));
  DUQTypeContainer* b = Numbers(&blob, state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(a->isEqual(*b));
  state.SetComplexityN(state.range(0));
}
// Sizes grow fourfold: 16, 64, 256, 1024, 4096, 16384. Complexity() fits the times against the N
// set in the body.
BENCHMARK(BM_ContainerEquality)->RangeMultiplier(4)->Range(16, 16384)->Complexity();

// The arena is created inside the loop, so its set-up and release are timed along with the 100
// appends.
void BM_TypedAppend(benchmark::State& state) {
  SetArenaOwnershipCheck(false);  // as after the module's attach
  for (auto _ : state) {
    RegisteredMemoryBlob blob(4096);
    auto* records = DUQNew<DUQStrucArray<LogRecordType>>(&blob);
    for (int i = 0; i < 100; ++i) records->append(DUQNew<LogRecordType>(&blob));
    benchmark::DoNotOptimize(records);
  }
  // The check is a process-wide setting, so it is turned back on for benchmarks that run later.
  SetArenaOwnershipCheck(true);
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_TypedAppend);

void BM_KindTest(benchmark::State& state) {
  RegisteredMemoryBlob blob(4096);
  const DUQType* v = DUQNew<VoidType>(&blob);
  for (auto _ : state) benchmark::DoNotOptimize(v->isKind(DUQKind::VoidType));
}
BENCHMARK(BM_KindTest);

// The source records are built once, untimed; record 3, for example, holds the values 1.5, 2.5,
// 3.5 and 4.5.
void BM_DuplicateLogRead(benchmark::State& state) {
  SetArenaOwnershipCheck(false);
  RegisteredMemoryBlob source(1 << 16);
  auto* records = DUQNew<DUQStrucArray<LogRecordType>>(&source);
  for (uint32_t i = 0; i < 500; ++i) {
    auto* values = DUQNew<DUQTypeContainer>(&source);
    for (int k = 0; k < 4; ++k) values->append(DUQNew<Float64Type>(&source, i * 0.5 + k));
    records->append(DUQNew<LogRecordType>(&source, DUQNew<UnsignedType>(&source, i),
                                          DUQNew<Float64Type>(&source, 1.0e9 + i), values));
  }
  // A fresh target each pass keeps copies from piling up in one arena; its creation and release
  // count in the time.
  for (auto _ : state) {
    RegisteredMemoryBlob target(1 << 16);
    benchmark::DoNotOptimize(records->duplicate(&target));
  }
  SetArenaOwnershipCheck(true);
  state.SetItemsProcessed(state.iterations() * 500);
}
BENCHMARK(BM_DuplicateLogRead);

}  // namespace
