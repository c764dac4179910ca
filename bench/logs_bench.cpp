// Costs of the logs: appends through the log buffer (the position update and the save request
// included) on one and eight threads, each thread to a device of its own, beside a memcpy on as
// many threads, which shows how the machine itself scales at the time of the run; event appends
// at depth 10 and 1,000; a data log save by the number of changed slots, the event log's
// whole-cache save and restore, the position file, and restoring many logs at start-up. The
// ratios are printed after the runs.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "../tests/xlvyr/logs/log_fixture.h"
#include "ratio_report.h"
#include "tools/memblob.h"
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

IRefPtr<TranslationTree> TreeOfDepth(uint32_t depth) {
  TreeSpec spec;
  spec.dataDepth = depth;
  spec.eventDepth = depth;
  return MakeTree(spec);
}

struct Shared {
  TempDir dir;
  std::unique_ptr<LogBuffer> buffer{
      std::make_unique<LogBuffer>(Z(dir.Path()), std::make_shared<NoPasses>())};
  IRefPtr<TranslationTree> tree = TreeOfDepth(1000);
  IRefPtr<TranslationTree> shallowTree = TreeOfDepth(10);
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
  // Held as the modules hold it, in their device's cache: no string is built per append.
  const ZRString translator("KT2610_LE");
  double time = 0;
  for (auto _ : state)
    s.buffer->Append(translator, device, kDataLog, s.tree, ++time, values, 0, 0, 0);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DataAppend)->Threads(1)->Threads(8)->UseRealTime();

// The argument is the event log's depth.
void BM_EventAppend(benchmark::State& state) {
  Shared& s = Buffer();
  const bool shallow = state.range(0) == 10;
  RegisteredMemoryBlob blob(4096);
  EventType* event = MakeEvent(&blob, 3, 0x10, 1.0);
  const int32_t device = (shallow ? 3000 : 2000) + state.thread_index();
  const IRefPtr<TranslationTree>& tree = shallow ? s.shallowTree : s.tree;
  const ZRString translator("KT2610_LE");
  double time = 0;
  for (auto _ : state) s.buffer->Append(translator, device, kEventLog, tree, event, ++time);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EventAppend)->Arg(10)->Arg(1000)->Threads(1)->Threads(8)->UseRealTime();

// The yardstick of the scaling: a copy that stays in each core's own cache.
void BM_Memcpy(benchmark::State& state) {
  std::vector<char> from(4096, 'x');
  std::vector<char> to(from.size());
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Memcpy)->Threads(1)->Threads(8)->UseRealTime();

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

// The ratio tables, and each log's scaling as a share of memcpy's in the same run.
class LogsReporter : public bench::RatioReporter {
 public:
  using RatioReporter::RatioReporter;
  void Finalize() override {
    RatioReporter::Finalize();
    const auto scaling = [&](const std::string& name) {
      const double one = Median(mRates[name + "/real_time/threads:1"]);
      const double eight = Median(mRates[name + "/real_time/threads:8"]);
      return one > 0 ? eight / one : 0.0;
    };
    const double memcpy = scaling("BM_Memcpy");
    if (memcpy <= 0) return;
    std::printf("\nscaling on 8 threads as a share of memcpy's (goal: at least 0.8)\n");
    for (const char* name : {"BM_DataAppend", "BM_EventAppend/10", "BM_EventAppend/1000"}) {
      const double own = scaling(name);
      if (own > 0) std::printf("  %-28s %8.2f\n", name, own / memcpy);
    }
  }
};

std::string Threads(const std::string& name, int n) {
  return name + "/real_time/threads:" + std::to_string(n);
}

}  // namespace

int main(int argc, char** argv) {
  SetArenaOwnershipCheck(false);  // as the module's attach does
  bench::RatioTable depth{
      "event append time, depth 1,000 / depth 10 (goal: at most 2)",
      {{"one thread", Threads("BM_EventAppend/1000", 1), Threads("BM_EventAppend/10", 1)},
       {"depth 10, ns", Threads("BM_EventAppend/10", 1), ""},
       {"depth 1,000, ns", Threads("BM_EventAppend/1000", 1), ""}}};
  bench::RatioTable scaling{"appends per second on 8 threads / on one", {}};
  for (const char* name :
       {"BM_DataAppend", "BM_EventAppend/10", "BM_EventAppend/1000", "BM_Memcpy"})
    scaling.rows.push_back({name, Threads(name, 8), Threads(name, 1), true});
  LogsReporter reporter({depth, scaling});
  return bench::RunInterleaved(argc, argv, reporter);
}
