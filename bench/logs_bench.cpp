// Costs of the logs: appends through the log buffer (the position update and the save request
// included) on one and eight threads, a data log save by the number of changed slots, the event
// log's whole-cache save and restore, the position file, and restoring many logs at start-up.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <thread>

#include "../tests/xlvyr/logs/log_fixture.h"
#include "xlvyr/logs/datalog_rec.h"
#include "xlvyr/logs/evt_rec.h"
#include "xlvyr/logs/log_buffer.h"

namespace {

using namespace XLVYR;
using namespace logtest;

// The save thread of the benchmark's buffers never runs a pass: appends are measured alone.
class NoPasses : public SaveThreadWaits {
 public:
  void WaitForWork(Win32::Event& wakeup, uint32_t) override { wakeup.Wait(60000); }
  void Batch(Win32::Event& stop, uint32_t) override { stop.Wait(0xFFFFFFFF); }
};

struct Shared {
  TempDir dir;
  std::unique_ptr<LogBuffer> buffer{
      std::make_unique<LogBuffer>(Z(dir.Path()), std::make_shared<NoPasses>())};
  IRefPtr<TranslationTree> tree = [] {
    TreeSpec spec;
    spec.dataDepth = 1000;
    spec.eventDepth = 1000;
    return MakeTree(spec);
  }();
};

Shared& Buffer() {
  static Shared* shared = new Shared;
  return *shared;
}

void BM_DataAppend(benchmark::State& state) {
  Shared& s = Buffer();
  RegisteredMemoryBlob blob(4096);
  std::vector<DUQType*> values{DUQNew<Float64Type>(&blob, 1.5), DUQNew<BooleanType>(&blob, 1u)};
  const int32_t device = 1000 + state.thread_index();  // a recorder per thread
  double time = 0;
  for (auto _ : state)
    s.buffer->Append("KT2610_LE", device, kDataLog, s.tree, ++time, values, 0, 0, 0);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DataAppend)->Threads(1)->Threads(8)->UseRealTime();

void BM_EventAppend(benchmark::State& state) {
  Shared& s = Buffer();
  RegisteredMemoryBlob blob(4096);
  EventType* event = MakeEvent(&blob, 3, 0x10, 1.0);
  const int32_t device = 2000 + state.thread_index();
  double time = 0;
  for (auto _ : state) s.buffer->Append("KT2610_LE", device, kEventLog, s.tree, event, ++time);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EventAppend)->Threads(1)->Threads(8)->UseRealTime();

IRefPtr<BufRecorder> MakeRecorder(const TempDir& dir, uint32_t handle, uint32_t depth) {
  TreeSpec spec;
  spec.dataDepth = depth;
  spec.eventDepth = depth;
  return BufRecorder::Create(MakeTree(spec), "KT2610_LE", 17, handle, 0, Z(dir.Path()));
}

// An ordinary save: the changed slots written in place and flushed.
void BM_DataSaveDirtySlots(benchmark::State& state) {
  TempDir dir;
  IRefPtr<BufRecorder> r = MakeRecorder(dir, kDataLog, 2000);
  RegisteredMemoryBlob blob(4096);
  std::vector<DUQType*> values{DUQNew<Float64Type>(&blob, 1.5), DUQNew<BooleanType>(&blob, 1u)};
  r->Append(0, values, 0, 0);
  r->Save();
  const auto dirty = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < dirty; ++i) r->Append(i, values, 0, 0);
    state.ResumeTiming();
    r->Save();
  }
}
BENCHMARK(BM_DataSaveDirtySlots)->Arg(1)->Arg(10)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_EventSave(benchmark::State& state) {
  TempDir dir;
  const auto depth = static_cast<uint32_t>(state.range(0));
  IRefPtr<BufRecorder> r = MakeRecorder(dir, kEventLog, depth);
  RegisteredMemoryBlob blob(1 << 16);
  for (uint32_t i = 0; i < depth; ++i) r->Append(i, MakeEvent(&blob, 3, 0x10, i), 0, 0);
  double time = 1e6;
  for (auto _ : state) {
    RegisteredMemoryBlob caller(4096);
    r->Append(++time, MakeEvent(&caller, 3, 0x10, 0), 0, 0);
    r->Save();
  }
}
BENCHMARK(BM_EventSave)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_EventRestore(benchmark::State& state) {
  TempDir dir;
  const auto depth = static_cast<uint32_t>(state.range(0));
  {
    IRefPtr<BufRecorder> r = MakeRecorder(dir, kEventLog, depth);
    RegisteredMemoryBlob blob(1 << 16);
    for (uint32_t i = 0; i < depth; ++i) r->Append(i, MakeEvent(&blob, 3, 0x10, i), 0, 0);
    r->Save();
  }
  for (auto _ : state) benchmark::DoNotOptimize(MakeRecorder(dir, kEventLog, depth));
}
BENCHMARK(BM_EventRestore)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_WritePositionFile(benchmark::State& state) {
  TempDir dir;
  LogPosition table(Z(dir.Path()));
  for (int64_t i = 0; i < state.range(0); ++i)
    table.SetPosition(MakeLogKey(static_cast<int32_t>(i / 10), static_cast<uint32_t>(i)), 1);
  for (auto _ : state) table.WritePositionFile();
}
BENCHMARK(BM_WritePositionFile)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);

// A start-up: a new log buffer restores 1,000 data logs from their files.
void BM_RestoreLogsAtStartup(benchmark::State& state) {
  TempDir dir;
  IRefPtr<TranslationTree> tree = MakeTree();
  RegisteredMemoryBlob blob(4096);
  {
    LogBuffer buffer(Z(dir.Path()), std::make_shared<NoPasses>());
    for (int32_t d = 0; d < 1000; ++d)
      buffer.Append("KT2610_LE", d, kDataLog, tree, 1.0,
                    {DUQNew<Float64Type>(&blob, 1.5), DUQNew<BooleanType>(&blob, 1u)}, 0, 0, 0);
    buffer.SaveAll();
  }
  for (auto _ : state) {
    LogBuffer buffer(Z(dir.Path()), std::make_shared<NoPasses>());
    for (int32_t d = 0; d < 1000; ++d)
      benchmark::DoNotOptimize(buffer.FindRecorder("KT2610_LE", d, kDataLog, tree));
  }
}
BENCHMARK(BM_RestoreLogsAtStartup)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
