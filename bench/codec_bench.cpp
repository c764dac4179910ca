// The binary codec's hot paths: decoding request programs, encoding replies and log reads, and
// decoding on several threads at once. Heap allocations are counted per operation.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "codec_cases.h"
#include "vyr/typescpp/duqdecode.h"

namespace {
std::atomic<uint64_t> gAllocations{0};
}

// The counting replacements pair malloc with free; GCC cannot see that they replace the
// global operators and reports the pairing as mismatched.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(size_t n) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, size_t) noexcept {
  std::free(p);
}

namespace {

// The state of the module after its attach: values no longer verify their arena.
const bool kAttached = (SetArenaOwnershipCheck(false), true);

using bench::LogArray;
using bench::MixedResults;

void Decode(benchmark::State& state, const std::vector<uint8_t>& in) {
  uint64_t allocations = 0;
  for (auto _ : state) {
    const uint64_t before = gAllocations.load(std::memory_order_relaxed);
    MemoryBlob* blob = nullptr;
    DUQType* v = DecodeValue(in.data(), in.size(), blob);
    benchmark::DoNotOptimize(v);
    allocations += gAllocations.load(std::memory_order_relaxed) - before;
    delete blob;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
  state.counters["allocs/op"] =
      benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}

void Encode(benchmark::State& state, const DUQType& v) {
  std::vector<uint8_t> buf(1 << 16);
  const uint64_t before = gAllocations.load();
  size_t n = 0;
  for (auto _ : state) {
    DUQValueWriter w(buf.data(), buf.size());
    v.write(w);
    n = w.BytesWritten();
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
  state.counters["bytes"] = static_cast<double>(n);
  state.counters["allocs/op"] = benchmark::Counter(
      static_cast<double>(gAllocations.load() - before), benchmark::Counter::kAvgIterations);
}

void BM_DecodeReadProgram(benchmark::State& state) {
  Decode(state, bench::ReadProgramBytes());
}
BENCHMARK(BM_DecodeReadProgram);

void BM_EncodeMixedResults(benchmark::State& state) {
  RegisteredMemoryBlob blob(4096);
  Encode(state, *MixedResults(&blob));
}
BENCHMARK(BM_EncodeMixedResults);

void BM_EncodeLogArray(benchmark::State& state) {
  RegisteredMemoryBlob blob(4096);
  Encode(state, *LogArray(&blob));
}
BENCHMARK(BM_EncodeLogArray);

void BM_DecodeLogArray(benchmark::State& state) {
  Decode(state, bench::LogArrayBytes());
}
BENCHMARK(BM_DecodeLogArray);

// Throughput of the read-program decode on 1, 2, 4 and 8 threads (items: programs decoded),
// each decode into an arena of its own as a request has.
void BM_DecodeThreads(benchmark::State& state) {
  const std::vector<uint8_t>& in = bench::ReadProgramBytes();
  for (auto _ : state) {
    MemoryBlob* blob = new MemoryBlob(4096);
    benchmark::DoNotOptimize(DecodeValue(in.data(), in.size(), blob));
    delete blob;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeThreads)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();

// The same with the registered arena that DecodeValue makes itself: every arena also enters
// and leaves the process-wide arena registry.
void BM_DecodeThreadsRegisteredArena(benchmark::State& state) {
  const std::vector<uint8_t>& in = bench::ReadProgramBytes();
  for (auto _ : state) {
    MemoryBlob* blob = nullptr;
    benchmark::DoNotOptimize(DecodeValue(in.data(), in.size(), blob));
    delete blob;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeThreadsRegisteredArena)
    ->Threads(1)
    ->Threads(2)
    ->Threads(4)
    ->Threads(8)
    ->UseRealTime();

}  // namespace
