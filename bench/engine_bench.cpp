// One calculation pass over many devices, each with 20 modules that read 16 cached meter values
// and write 4 outputs: microseconds per device-pass, how many devices one engine fits in half
// its second, and device-passes per second of 1 to 8 engines running at once.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ratio_report.h"
#include "tools/memblob.h"
#include "tools/utils/refptr.h"
#include "vyr/tree/moduleobj.h"
#include "vyr/tree/objlist.h"
#include "vyr/tree/registerobj.h"
#include "vyr/typescpp/duqscalar.h"
#include "xlvyr/emulation/calculation_engine.h"
#include "xlvyr/emulation/device_modules.h"
#include "xlvyr/emulation/module_factory.h"

namespace {

constexpr uint32_t kModules = 20;
constexpr uint32_t kInputs = 16;
constexpr uint32_t kOutputs = 4;
constexpr uint32_t kBenchClass = 512;

// Minimum, maximum, sum and mean of its sixteen inputs.
class StatisticsModule : public QEPP_ModuleBase {
 public:
  bool Initialise(uint32_t, const IRefPtr<TranslationTree>&) override {
    MemoryBlob* arena = NewValueArena(512);
    for (uint32_t out : Outputs()) {
      mValues.push_back(DUQNew<Float64Type>(arena, 0.0));
      PutOutputEntry(out, mValues.back(), true);
    }
    return true;
  }
  void Update() override {
    double lo = 1e300, hi = -1e300, sum = 0;
    uint32_t n = 0;
    for (const CompleteObjectHandle& input : Inputs()) {
      const XLVYR::CacheValue* entry = Cache()->Find(input.Handle());
      if (entry == nullptr || !DUQIsA<NumericType>(entry->Value)) continue;
      const double v = static_cast<const NumericType*>(entry->Value)->asFloat64();
      lo = std::min(lo, v);
      hi = std::max(hi, v);
      sum += v;
      ++n;
    }
    const double results[kOutputs] = {lo, hi, sum, n ? sum / n : 0.0};
    for (size_t i = 0; i < mValues.size() && i < kOutputs; ++i) mValues[i]->setValue(results[i]);
  }

 private:
  std::vector<Float64Type*> mValues;
};

class AllEnabled : public XLVYR::EngineConfiguration {
 public:
  void Refresh(bool) override {}
  bool GetDevice(int32_t id, NOMDevice& out) override {
    out.ID = id;
    out.PortID = id;
    out.Enabled = true;
    return true;
  }
  bool GetSite(int32_t id, NOMSite& out) override {
    out.ID = id;
    out.Enabled = true;
    return true;
  }
};

class QuietTimer : public XLVYR::PassTimer {
 public:
  bool Wait() override { return true; }
  bool Poll() override { return false; }
};

XLVYR::ModuleFactory& BenchFactory() {
  static auto* factory = [] {
    auto* f = new XLVYR::ModuleFactory();
    f->Register(kBenchClass, [] { return new StatisticsModule(); });
    return f;
  }();
  return *factory;
}

// Meter registers 1-16 and modules 1001-1020, each over all sixteen registers with four
// outputs of its own; one tree shared by every device, as devices of one type share it.
IRefPtr<TranslationTree> BenchTree() {
  static IRefPtr<TranslationTree>* tree = [] {
    auto* list = new ObjList();
    RefPtr<ObjList> holder(list);
    for (uint32_t h = 1; h <= kInputs; ++h) {
      list->Insert(std::make_unique<RegisterObj>(h, 25, 0, ZRString("Meter"), nullptr));
    }
    for (uint32_t m = 0; m < kModules; ++m) {
      const uint32_t handle = 1001 + m;
      VYRObjArgs base;
      base.handle = handle;
      base.classId = kBenchClass;
      base.name = "Module";
      ModuleArgs args;
      args.inputs = std::make_unique<CompleteHandleList>();
      for (uint32_t h = 1; h <= kInputs; ++h) args.inputs->emplace_back(h);
      args.outputs = std::make_unique<HandleList>();
      for (uint32_t o = 0; o < kOutputs; ++o) {
        const uint32_t out = 10000 + handle * 10 + o;
        args.outputs->push_back(out);
        list->Insert(std::make_unique<RegisterObj>(out, 25, handle, ZRString("Out"), nullptr));
      }
      list->Insert(std::make_unique<ModuleObj>(std::move(base), std::move(args)));
    }
    return new IRefPtr<TranslationTree>(new TranslationTree(holder));
  }();
  return *tree;
}

// One engine with its devices, warmed up past the start delay.
struct Bed {
  AllEnabled configuration;
  IRefPtr<CalculationEngine> engine;
  std::vector<IRefPtr<XLVYR::Cache>> caches;

  Bed(uint32_t devices, uint32_t firstId) {
    XLVYR::EngineServices services;
    services.Configuration = &configuration;
    engine = new CalculationEngine(std::make_unique<QuietTimer>(), services);
    std::vector<uint32_t> handles;
    for (uint32_t m = 0; m < kModules; ++m) handles.push_back(1001 + m);
    const IRefPtr<TranslationTree> tree = BenchTree();
    for (uint32_t d = 0; d < devices; ++d) {
      IRefPtr<XLVYR::Cache> cache(new XLVYR::Cache());
      cache->Tree = tree;
      cache->DeviceId = firstId + d;
      {
        std::lock_guard<CountingRecursiveLock> guard(cache->Lock);
        RegisteredMemoryBlob arena(256);
        for (uint32_t h = 1; h <= kInputs; ++h) {
          cache->AddHandle(h, true, XLVYR::CacheFlagModule, 0);
          cache->StoreValue(*cache->Find(h), *DUQNew<Float64Type>(&arena, h * 1.5), 1.0,
                            TickStamp::Now());
        }
      }
      IRefPtr<QEPP_ModuleList> list =
          XLVYR::CreateDeviceModules(handles, cache, tree, BenchFactory());
      {
        // The bucket count the device set-up chooses for the entries (96: 31 buckets).
        std::lock_guard<CountingRecursiveLock> guard(cache->Lock);
        cache->Rehash(31);
      }
      engine->AddDevice(firstId + d, {}, cache, tree, list);
      caches.push_back(cache);
    }
    for (int32_t i = 0; i <= CalculationEngine::kStartDelayPasses; ++i) engine->RunOnePass();
  }
};

void BM_RunOnePass(benchmark::State& state) {
  const auto devices = static_cast<uint32_t>(state.range(0));
  static std::map<uint32_t, std::unique_ptr<Bed>> beds;
  std::unique_ptr<Bed>& bed = beds[devices];
  if (!bed) bed = std::make_unique<Bed>(devices, 1);
  for (auto _ : state) bed->engine->RunOnePass();
  const double n = devices;
  state.SetItemsProcessed(state.iterations() * devices);
  // Time per device-pass, and the devices one engine runs in half its second.
  state.counters["per_device"] = benchmark::Counter(
      n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["fit_in_500ms"] = benchmark::Counter(
      n * 0.5, benchmark::Counter::kIsIterationInvariantRate, benchmark::Counter::kIs1000);
}
BENCHMARK(BM_RunOnePass)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Each thread runs its own engine over its own 500 devices, as the engines of a process do.
void BM_EnginesTogether(benchmark::State& state) {
  constexpr uint32_t kDevicesPerEngine = 500;
  static std::vector<std::unique_ptr<Bed>> beds(8);
  static std::mutex buildLock;
  Bed* bed = nullptr;
  {
    std::lock_guard<std::mutex> guard(buildLock);
    std::unique_ptr<Bed>& slot = beds[static_cast<size_t>(state.thread_index())];
    if (!slot) {
      slot = std::make_unique<Bed>(kDevicesPerEngine,
                                   100000 * (static_cast<uint32_t>(state.thread_index()) + 1));
    }
    bed = slot.get();
  }
  for (auto _ : state) bed->engine->RunOnePass();
  state.SetItemsProcessed(state.iterations() * kDevicesPerEngine);
}
BENCHMARK(BM_EnginesTogether)
    ->Threads(1)
    ->Threads(2)
    ->Threads(4)
    ->Threads(8)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  SetArenaOwnershipCheck(false);  // as the module's attach does
  const std::string one = "BM_EnginesTogether/real_time/threads:1";
  return bench::RunWithRatios(
      argc, argv,
      {{"Device-passes per second of engines run together, against one engine",
        {{"2 engines", "BM_EnginesTogether/real_time/threads:2", one, true},
         {"4 engines", "BM_EnginesTogether/real_time/threads:4", one, true},
         {"8 engines (goal: at least 6)", "BM_EnginesTogether/real_time/threads:8", one, true}}},
       // On a machine busy with other work the wall-clock rates above fall behind; what the
       // engines cost each other shows in the processor time of one engine's pass.
       {"Processor time of one engine's pass, against one engine alone",
        {{"2 engines", "BM_EnginesTogether/real_time/threads:2", one},
         {"4 engines", "BM_EnginesTogether/real_time/threads:4", one},
         {"8 engines", "BM_EnginesTogether/real_time/threads:8", one}}}});
}
