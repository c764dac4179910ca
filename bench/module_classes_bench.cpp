// The emulated module classes at work: ns per Update of each class with every input linked
// (16 sources for the minimum, maximum, averaging and data recorder modules) in a cache of
// 2,000 entries, and the calculation pass of devices of 20 mixed modules through an engine,
// reported as devices per 500 ms (the goal: 5,000 devices in 500 ms of the 1000 ms pass).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tools/memblob.h"
#include "vyr/tree/moduleobj.h"
#include "vyr/tree/objlist.h"
#include "vyr/tree/registerclasses.h"
#include "vyr/tree/registerobj.h"
#include "vyr/tree/translationtree.h"
#include "vyr/typescpp/duqscalar.h"
#include "xlvyr/emulation/calculation_engine.h"
#include "xlvyr/emulation/data_recorder_module.h"
#include "xlvyr/emulation/device_modules.h"
#include "xlvyr/emulation/diagnostics_module.h"
#include "xlvyr/emulation/event_log_sink.h"
#include "xlvyr/emulation/module_factory.h"
#include "xlvyr/logs/log_buffer.h"

namespace {

// Times the emulated modules on made-up devices, one module at a time or twenty to a device in an
// engine pass. DeviceTree collects registers and modules, Build turns them into a tree, MakeCache
// fills a cache with input values for it, and CreateDeviceModules makes the runnable modules from
// tree, cache and Factory. BM_Update then calls Update on a single module, while BM_DevicePass
// hands tree, cache and module list to an engine. Both add all registers and modules before they
// call Build. Factory and Logs are shared by the whole process, whereas trees and caches are made
// anew for each benchmark run or device.
constexpr uint32_t kCacheEntries = 2000;
// Handle ranges must not meet within a tree: modules start at n * 1000, the fixed inputs at 90000
// and the meters at 100000. With n from 1 to 20 the modules start at 1000 to 20000; n = 90 would
// land on kEnable.
constexpr uint32_t kMeter = 100000;  // meter register i: kMeter + i
constexpr uint32_t kEnable = 90000;  // a Boolean_Register
constexpr uint32_t kPulse = 90001;   // a Pulse_Register, counted up by the benchmark
constexpr uint32_t kIdle = 90002;    // a Pulse_Register without a cache entry
constexpr uint32_t kStill = 90003;   // a Pulse_Register whose counter never changes
// What the device set-up gives a cache of 2,000 entries.
constexpr uint32_t kCacheBuckets = 601;

// Drops what the modules append, so writing an event log is no part of the measured time.
class NoEvents : public XLVYR::EventLogSink {
 public:
  void Append(const ZRString&, uint32_t, uint32_t, const IRefPtr<TranslationTree>&, DUQType*,
              double) override {}
};

// A scratch log directory, removed at the end.
const std::string& LogDirectory() {
  static auto* dir = [] {
    std::string pattern = "/tmp/kt_module_bench_XXXXXX";
    auto* made = new std::string(::mkdtemp(pattern.data()) ? pattern : "/tmp");
    std::atexit([] { std::system(("rm -rf " + LogDirectory()).c_str()); });
    return made;
  }();
  return *dir;
}

XLVYR::LogBuffer& Logs() {
  // Made on first use and not deleted, so the pointer that the creator of class 537 passes to each
  // recorder stays valid until the process ends.
  static auto* logs = new XLVYR::LogBuffer(ZRString(std::string_view(LogDirectory())));
  return *logs;
}

XLVYR::ModuleFactory& Factory() {
  static auto* factory = [] {
    auto* f = new XLVYR::ModuleFactory(new NoEvents());
    XLVYR::AddStandardModuleClasses(*f);
    // The recorder's constructor takes the log buffer, so its creator supplies Logs(); all
    // recorders in the process share that buffer.
    f->Register(537, [] { return new QEPP_DreModule(&Logs()); });
    return f;
  }();
  return *factory;
}

VYRObjArgs Args(uint32_t handle, uint32_t classId, uint32_t parent, const std::string& name) {
  VYRObjArgs a;
  a.handle = handle;
  a.classId = classId;
  a.parent = parent;
  a.name = ZRString(std::string_view(name));
  return a;
}

// The tree of one device: 2,000 meter registers and the modules added to it. Module n takes
// the handles from n * 1000.
class DeviceTree {
 public:
  DeviceTree() {
    for (uint32_t i = 0; i < kCacheEntries; ++i) Reg(kMeter + i, 25, 0, "Meter");
    Reg(kEnable, 21, 0, "Enable");
    Reg(kPulse, 26, 0, "Pulse");
    Reg(kIdle, 26, 0, "Idle");
    Reg(kStill, 26, 0, "Still");
  }
  // Without a value the register gets a null text pointer, which is not the same as an empty text.
  void Reg(uint32_t handle, uint32_t classId, uint32_t parent, const std::string& name,
           const char* value = nullptr) {
    const ZRString text(value != nullptr ? value : "");
    mList->Insert(std::make_unique<RegisterObj>(Args(handle, classId, parent, name),
                                                value != nullptr ? &text : nullptr));
  }
  // The input list is flat, and rows and names divide it: each row has one name, and its leading
  // count says how many inputs it covers, in order. For class 511 the rows cover 16 + 1 + 1
  // inputs, matching sixteen sources, kEnable and kStill. When an input is added, its row and name
  // must change with it, or the later inputs fall under the wrong name.
  void Module(uint32_t handle, uint32_t classId, const std::vector<uint32_t>& inputs,
              std::vector<std::vector<uint32_t>> rows, std::vector<const char*> names,
              std::vector<uint32_t> setups, std::vector<uint32_t> outputs) {
    ModuleArgs m;
    m.inputs = std::make_unique<CompleteHandleList>();
    for (uint32_t h : inputs) m.inputs->emplace_back(h);
    m.inputClasses = std::make_unique<InputClassesList>();
    for (auto& row : rows) m.inputClasses->Append(row);
    m.inputNames = std::make_unique<NameList>();
    for (const char* n : names) m.inputNames->emplace_back(n);
    m.setups = std::make_unique<HandleList>(setups);
    m.outputs = std::make_unique<HandleList>(outputs);
    mList->Insert(std::make_unique<ModuleObj>(Args(handle, classId, 0, "Module"), std::move(m)));
  }
  static std::vector<uint32_t> Sources(uint32_t first) {
    std::vector<uint32_t> s;
    for (uint32_t i = 0; i < 16; ++i) s.push_back(kMeter + first + i);
    return s;
  }

  // Adds a module of the class; answers its handle.
  uint32_t Add(uint32_t classId, uint32_t n) {
    const uint32_t h = n * 1000;
    // Gives successive modules different blocks of sixteen meters: n = 1 reads meters 16 to 31 and
    // n = 20 reads 320 to 335. The remainder is at most 1983, so the last source is at most meter
    // 1998 and always has a cache entry.
    const uint32_t sources = (n * 16) % (kCacheEntries - 16);
    std::vector<uint32_t> outputs;
    // Inserts the register as a child of the module and notes it as an output, so the order of the
    // calls is the order of the output list. Setup registers go through Reg instead and stay out
    // of that list.
    const auto out = [&](uint32_t handle, uint32_t cls, const std::string& name) {
      Reg(handle, cls, h, name);
      outputs.push_back(handle);
    };
    switch (classId) {
      case 511:
      case 512: {
        const std::string word = classId == 511 ? " Minimum " : " Maximum ";
        for (uint32_t i = 1; i <= 16; ++i) out(h + i, 25, "M" + word + std::to_string(i));
        // The triggers follow the sixteen values: value 1 is h + 1, value 16 is h + 16, trigger 1
        // is h + 17 and trigger 16 is h + 32.
        for (uint32_t i = 1; i <= 16; ++i) out(h + 16 + i, 26, "M Trigger " + std::to_string(i));
        std::vector<uint32_t> in = Sources(sources);
        in.insert(in.end(), {kEnable, kStill});
        Module(h, classId, in, {{16, 16, 1, 25}, {1, 1, 1, 21}, {1, 1, 1, 26}},
               {"Source", "Enable", "Reset"}, {}, outputs);
        break;
      }
      case 592: {
        Reg(h + 99, 23, h, "A Calc Mode", "RMS Mode");
        for (uint32_t i = 1; i <= 16; ++i) out(h + i, 25, "A Value " + std::to_string(i));
        std::vector<uint32_t> in = Sources(sources);
        in.insert(in.end(), {kEnable, kStill, kPulse});
        Module(h, classId, in, {{16, 16, 1, 25, 24}, {1, 1, 1, 21}, {1, 1, 1, 26}, {1, 1, 1, 26}},
               {"Source", "Enable", "Reset", "Operate Now"}, {h + 99}, outputs);
        break;
      }
      case 518:
        Reg(h + 98, 23, h, "P Period", "60");
        Reg(h + 99, 23, h, "P Sync Mode", "Trigger on Sync");
        out(h + 1, 26, "P Trigger");
        // BM_Update counts kPulse up just for class 592 and the recording case, so Sync here, and
        // Source of class 567 below, stay at 0 throughout their runs.
        Module(h, classId, {kEnable, kPulse}, {{1, 1, 1, 21}, {1, 1, 1, 26}}, {"Enable", "Sync"},
               {h + 98, h + 99}, outputs);
        break;
      case 567:
        out(h + 1, 26, "F Pulse Out");
        Module(h, classId, {kPulse, kEnable}, {{1, 1, 1, 26}, {1, 1, 1, 21}}, {"Source", "Enable"},
               {}, outputs);
        break;
      case 537: {
        const ZRString depth("2000");
        // The depth register is a BoundedObj whose bounds are 1 and 2000, so the text "2000" is
        // the largest value within them.
        mList->Insert(
            std::make_unique<BoundedObj>(Args(h + 99, 24, h, "D Depth"), &depth, 0, nullptr,
                                         std::make_unique<BoundList>(BoundList{1, 2000})));
        out(h + 1, 30, "D Data Log");
        out(h + 2, 21, "D Log State");
        out(h + 3, 23, "D Records Left");
        out(h + 4, 26, "D Record Complete");
        std::vector<uint32_t> in = Sources(sources);
        // These four follow the sixteen sources in row order: Enable, Record, Rearm, Reset. Record
        // alone varies between the two recorder benchmarks.
        in.insert(in.end(), {kEnable, mRecordInput, kStill, kStill});
        Module(
            h, classId, in,
            {{16, 16, 1, 25, 24, 21}, {1, 1, 1, 21}, {1, 1, 1, 26}, {1, 1, 1, 26}, {1, 1, 1, 26}},
            {"Source", "Enable", "Record", "Rearm", "Reset"}, {h + 99}, outputs);
        break;
      }
      case 544:
      case 545:
      case 546:
        // The three external classes differ here just in the class of their output: 544 gets 26,
        // 545 gets 21 and 546 gets 23.
        out(h + 1, classId == 544 ? 26 : classId == 545 ? 21 : 23, "X Output");
        Module(h, classId, {}, {}, {}, {}, outputs);
        break;
      case 525:
        // Count and labels come from the module class itself, so the outputs follow when its
        // statistics change.
        for (uint32_t i = 0; i < QEPP_DiaModule::kStatistics; ++i) {
          out(h + 1 + i, 23, std::string("D ") + QEPP_DiaModule::Label(i));
        }
        Module(h, classId, {}, {}, {}, {}, outputs);
        break;
      default:
        break;
    }
    return h;
  }
  // What the data recorders' Record input is linked to (kPulse: a record every pass).
  void RecordInput(uint32_t handle) { mRecordInput = handle; }

  IRefPtr<TranslationTree> Build() {
    return IRefPtr<TranslationTree>(new TranslationTree(mHolder));
  }

 private:
  // A plain pointer for inserting; mHolder holds the reference. It must stay declared before
  // mHolder, which is initialised from it.
  ObjList* mList = new ObjList();
  RefPtr<ObjList> mHolder{mList};
  uint32_t mRecordInput = kIdle;  // no record
};

// A cache holding a value for each of the 2,000 meter registers, the enable and the pulse.
IRefPtr<XLVYR::Cache> MakeCache(const IRefPtr<TranslationTree>& tree, uint32_t deviceId) {
  IRefPtr<XLVYR::Cache> cache(new XLVYR::Cache());
  cache->Tree = tree;
  cache->TranslatorName = "KT2610_LE";
  cache->DeviceId = deviceId;
  std::lock_guard<CountingRecursiveLock> guard(cache->Lock);
  RegisteredMemoryBlob arena(4096);
  // AddHandle has to come first, because the result of Find is dereferenced without a check.
  const auto store = [&](uint32_t handle, const DUQType& value) {
    cache->AddHandle(handle, true, XLVYR::CacheFlagAuto, 0);
    cache->StoreValue(*cache->Find(handle), value, 1.7e9, TickStamp::Now());
  };
  for (uint32_t i = 0; i < kCacheEntries; ++i)
    store(kMeter + i, *DUQNew<Float64Type>(&arena, i * 0.5));
  store(kEnable, *DUQNew<BooleanType>(&arena, 1u));
  store(kPulse, *DUQNew<UnsignedType>(&arena, 0u));
  store(kStill, *DUQNew<UnsignedType>(&arena, 0u));
  // 2,003 entries, the meters plus kEnable, kPulse and kStill, over 601 buckets make about 3.3 per
  // bucket.
  cache->Rehash(kCacheBuckets);
  return cache;
}

// The pulse input's counter, changed in place so that every Update sees a pulse.
UnsignedType* PulseCounter(XLVYR::Cache& cache) {
  // The cast holds because MakeCache stores an UnsignedType under kPulse; both must change
  // together. A cache without that entry would make this dereference null.
  return static_cast<UnsignedType*>(cache.Find(kPulse)->Value);
}

void BM_Update(benchmark::State& state, uint32_t classId, bool record) {
  DeviceTree t;
  // Must precede Add, which copies the Record handle into the module's input list.
  if (record) t.RecordInput(kPulse);
  const uint32_t handle = t.Add(classId, 1);
  IRefPtr<TranslationTree> tree = t.Build();
  // Keeps device ids apart between benchmarks that share one log buffer: the idle recorder runs as
  // 538, the recording one as 1538, and BM_DevicePass counts from 5000.
  IRefPtr<XLVYR::Cache> cache = MakeCache(tree, 1 + classId + (record ? 1000 : 0));
  IRefPtr<QEPP_ModuleList> list = XLVYR::CreateDeviceModules({handle}, cache, tree, Factory());
  if (!list) {
    state.SkipWithError("no module");
    return;
  }
  QEPP_ModuleBase* module = list->Find(handle);
  // Held for the whole run, so this first acquisition is not timed; the lock is recursive, so the
  // same thread can take it again inside Update.
  std::lock_guard<CountingRecursiveLock> guard(cache->Lock);
  cache->Statistics.LastCalcTimeStampThread = 1.7e9;
  UnsignedType* pulse = PulseCounter(*cache);
  // A pulse at every Update where one is the work measured: the recorder's Record, the
  // averaging module's Operate Now. Resets stay still.
  const bool pulsed = record || classId == 592;
  uint32_t n = 0;
  for (auto _ : state) {
    // Pulse and clock are moved before Update so that it sees both. The stored counter is 0 and
    // the first value written is 1, so even the first Update meets a change. The clock gains 1.0
    // each time, as if passes were one second apart.
    if (pulsed) pulse->setValue(++n);
    cache->Statistics.LastCalcTimeStampThread += 1.0;
    module->Update();
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK_CAPTURE(BM_Update, Minimum, 511, false);
BENCHMARK_CAPTURE(BM_Update, Maximum, 512, false);
BENCHMARK_CAPTURE(BM_Update, Averaging, 592, false);
BENCHMARK_CAPTURE(BM_Update, PeriodicTimer, 518, false);
BENCHMARK_CAPTURE(BM_Update, Feedback, 567, false);
BENCHMARK_CAPTURE(BM_Update, DataRecorder_idle, 537, false);
BENCHMARK_CAPTURE(BM_Update, DataRecorder_recording, 537, true);
BENCHMARK_CAPTURE(BM_Update, ExternalPulse, 544, false);
BENCHMARK_CAPTURE(BM_Update, ExternalBoolean, 545, false);
BENCHMARK_CAPTURE(BM_Update, ExternalNumeric, 546, false);
BENCHMARK_CAPTURE(BM_Update, Diagnostics, 525, false);

// Answers for whatever id it is asked, with device and site enabled, so no device drops out of a
// pass for being disabled. Each device gets a port of its own, numbered like the device.
class AllEnabled : public XLVYR::EngineConfiguration {
 public:
  void Refresh(bool) override {}
  bool GetDevice(int32_t id, NOMDevice& out) override {
    out = NOMDevice();
    out.ID = id;
    out.PortID = id;
    out.Enabled = true;
    return true;
  }
  bool GetSite(int32_t id, NOMSite& out) override {
    out = NOMSite();
    out.ID = id;
    out.Enabled = true;
    return true;
  }
};

// Neither call blocks, so no waiting enters the measured passes.
class NoWait : public XLVYR::PassTimer {
 public:
  bool Wait() override { return true; }
  bool Poll() override { return false; }
};

// 20 mixed modules: two of each class.
const uint32_t kMix[] = {511, 512, 592, 518, 567, 537, 544, 545, 546, 525};

// One engine pass over devices of 20 modules each; the counter is devices per 500 ms.
void BM_DevicePass(benchmark::State& state) {
  const auto devices = static_cast<uint32_t>(state.range(0));
  // Declared before the engine, which receives its address through services, so it is destroyed
  // after the engine reference.
  AllEnabled config;
  XLVYR::EngineServices services;
  services.Configuration = &config;
  services.Report = [](const std::string&) {};
  IRefPtr<CalculationEngine> engine(new CalculationEngine(std::make_unique<NoWait>(), services));
  std::vector<IRefPtr<XLVYR::Cache>> caches;
  for (uint32_t d = 0; d < devices; ++d) {
    DeviceTree t;
    std::vector<uint32_t> handles;
    uint32_t n = 1;
    for (uint32_t cls : kMix) {
      handles.push_back(t.Add(cls, n++));
      handles.push_back(t.Add(cls, n++));
    }
    IRefPtr<TranslationTree> tree = t.Build();
    IRefPtr<XLVYR::Cache> cache = MakeCache(tree, 5000 + d);
    IRefPtr<QEPP_ModuleList> list = XLVYR::CreateDeviceModules(handles, cache, tree, Factory());
    // A device with fewer modules would make the pass look cheaper, so the run stops instead. The
    // 20 is two of each of the ten classes in kMix and must follow that list.
    if (!list || list->Execution().size() != 20) {
      state.SkipWithError("device not built");
      return;
    }
    engine->AddDevice(5000 + d, {}, cache, tree, list);
    caches.push_back(cache);
  }
  // The start-delay passes are run untimed. Nothing here counts kPulse up and Record stays linked
  // to kIdle, so the timed passes contain no recording and no Operate Now.
  for (int32_t i = 0; i < CalculationEngine::kStartDelayPasses; ++i) engine->RunOnePass();
  for (auto _ : state) engine->RunOnePass();
  state.SetItemsProcessed(state.iterations() * devices);
  // Devices one engine runs in 500 ms at this pace.
  state.counters["devices_per_500ms"] = benchmark::Counter(
      0.5 * static_cast<double>(state.iterations() * devices), benchmark::Counter::kIsRate);
}
// The argument is the number of devices. A pass of 2 ms over 100 devices would show as 0.5 * 100 /
// 0.002 = 25,000 devices per 500 ms.
BENCHMARK(BM_DevicePass)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace
