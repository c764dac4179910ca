// The rig of the tests of the emulated module classes: a device tree put together register by
// register, its cache and modules made by the translator's own factory, and a calculation engine
// whose passes the test drives with a manual clock. Events are captured field by field; the data
// recorder writes into a log buffer of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../logs/log_fixture.h"
#include "emulation_fixture.h"
#include "tools/clock.h"
#include "tools/zrxmsg.h"
#include "vyr/tree/registerclasses.h"
#include "vyr/typescpp/duqarray.h"
#include "vyr/typescpp/duqcontainer.h"
#include "vyr/typescpp/duqlog.h"
#include "vyr/typescpp/duqstruct.h"
#include "xlvyr/emulation/data_recorder_module.h"
#include "xlvyr/emulation/device_modules.h"
#include "xlvyr/emulation/module_factory.h"
#include "xlvyr/logs/log_buffer.h"

namespace classes_test {

using emulation_test::FakeConfiguration;
using emulation_test::FakeTimer;

constexpr uint32_t kDevice = 7;
constexpr uint32_t kBoolean = 21;
constexpr uint32_t kNumeric = 23;
constexpr uint32_t kBounded = 24;
constexpr uint32_t kNumericVariable = 25;
constexpr uint32_t kPulse = 26;
constexpr uint32_t kLog = 30;
constexpr uint32_t kEventLog = 31;

// A device tree, object by object.
class Tree {
 public:
  Tree& Reg(uint32_t handle, uint32_t classId, uint32_t parent, const std::string& name,
            const char* value = nullptr) {
    const ZRString text(value != nullptr ? value : "");
    mList->Insert(std::make_unique<RegisterObj>(handle, classId, parent,
                                                ZRString(std::string_view(name)),
                                                value != nullptr ? &text : nullptr));
    return *this;
  }
  Tree& Bounded(uint32_t handle, uint32_t parent, const std::string& name, const char* value) {
    const ZRString text(value != nullptr ? value : "");
    mList->Insert(std::make_unique<BoundedObj>(
        logtest::Args(handle, kBounded, parent, name.c_str()), value != nullptr ? &text : nullptr,
        0, nullptr, std::make_unique<BoundList>(BoundList{1, 2000})));
    return *this;
  }
  struct ModuleDef {
    uint32_t handle = 0;
    uint32_t classId = 0;
    std::vector<uint32_t> inputs;
    std::vector<uint32_t> setups;
    std::vector<uint32_t> outputs;
    std::vector<std::vector<uint32_t>> inputClasses;
    std::vector<std::string> inputNames;
  };
  Tree& Module(const ModuleDef& def) {
    ModuleArgs m;
    if (!def.inputs.empty()) {
      m.inputs = std::make_unique<CompleteHandleList>();
      for (uint32_t h : def.inputs) m.inputs->emplace_back(h);
    }
    m.setups = std::make_unique<HandleList>(def.setups);
    m.outputs = std::make_unique<HandleList>(def.outputs);
    if (!def.inputClasses.empty()) {
      m.inputClasses = std::make_unique<InputClassesList>();
      for (const auto& row : def.inputClasses) m.inputClasses->Append(row);
      m.inputNames = std::make_unique<NameList>();
      for (const std::string& n : def.inputNames) m.inputNames->emplace_back(n.c_str());
    }
    mList->Insert(std::make_unique<ModuleObj>(
        logtest::Args(def.handle, def.classId, 0, ("Module " + std::to_string(def.handle)).c_str()),
        std::move(m)));
    return *this;
  }
  // An event log register and a Cutoff register holding cutoff.
  Tree& EventLog(uint32_t handle, const char* cutoff) {
    Reg(handle, kEventLog, 0, "Event Log");
    if (cutoff != nullptr) Reg(handle + 1, kNumeric, 0, "Event Cutoff", cutoff);
    return *this;
  }
  IRefPtr<TranslationTree> Build() {
    return IRefPtr<TranslationTree>(new TranslationTree(mHolder));
  }

 private:
  ObjList* mList = new ObjList();
  RefPtr<ObjList> mHolder{mList};
};

// An event as the log would get it.
struct Event {
  uint32_t priority;
  uint32_t cause;
  std::string causeText;
  uint32_t effect;
  std::string effectText;
  double time;
  bool operator==(const Event&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const Event& e) {
  return os << "{" << e.priority << ", " << e.cause << " '" << e.causeText << "', " << e.effect
            << " '" << e.effectText << "', " << e.time << "}";
}

class EventCapture : public XLVYR::EventLogSink {
 public:
  void Append(const ZRString&, uint32_t, uint32_t, const IRefPtr<TranslationTree>&, DUQType* event,
              double time) override {
    const auto* e = static_cast<const EventType*>(event);
    const auto number = [](const DUQType* v) {
      return static_cast<const UnsignedType*>(v)->value();
    };
    const auto text = [](const DUQType* v) { return static_cast<const CharArrayBase*>(v)->text(); };
    events.push_back({e->priority()->value(), number(e->firstHandle()), text(e->firstValue()),
                      number(e->secondHandle()), text(e->secondValue()), time});
  }
  std::vector<Event> events;
};

// Events into the event log of a log buffer.
class LogBufferSink : public XLVYR::EventLogSink {
 public:
  explicit LogBufferSink(XLVYR::LogBuffer& logs) : mLogs(logs) {}
  void Append(const ZRString& translatorName, uint32_t handle, uint32_t deviceId,
              const IRefPtr<TranslationTree>& tree, DUQType* event, double time) override {
    mLogs.Append(translatorName, static_cast<int32_t>(deviceId), handle, tree, event, time);
  }

 private:
  XLVYR::LogBuffer& mLogs;
};

// What an output entry holds.
struct Out {
  bool present = false;
  bool hasValue = false;
  DUQKind kind = DUQKind::VoidType;
  double value = 0.0;  // numbers
  uint32_t code = 0;   // exceptions
  double time = 0.0;
  TickStamp tick;
  uint32_t useCount = 0;
  bool NotAvailable() const { return present && kind == DUQKind::ExceptionType && code == 5; }
};

class Rig {
 public:
  static constexpr uint64_t kStartMs = 1000000;

  explicit Rig(XLVYR::EventLogSink* sink = nullptr)
      : mSink(sink != nullptr ? sink : &events), factory(mSink) {
    XLVYR::AddStandardModuleClasses(factory);
    XLVYR::EngineServices services;
    services.Configuration = &config;
    services.Clock = &clock;
    services.Report = [this](const std::string& line) { reports.push_back(line); };
    engine = new CalculationEngine(
        std::make_unique<FakeTimer>(std::make_shared<FakeTimer::State>()), std::move(services));
  }
  ~Rig() {
    // The modules go before the log buffer: the data recorders save their logs as they go.
    engine = {};
    list = {};
    if (cache) cache->ModuleList = {};
    cache = {};
  }

  // Data recorders write into a log buffer over a scratch directory.
  XLVYR::LogBuffer& UseLogBuffer() {
    if (!logs) {
      logs = std::make_unique<XLVYR::LogBuffer>(logtest::Z(dir.Path()));
      factory.Register(537, [this] { return new QEPP_DreModule(logs.get()); });
    }
    return *logs;
  }

  // Makes the device's modules and hands them to the engine, then runs the engine through the
  // start delay; answers the configuration error, "no module" or "".
  std::string Build(const IRefPtr<TranslationTree>& t, const std::vector<uint32_t>& modules) {
    tree = t;
    cache = emulation_test::MakeCache(tree, kDevice);
    try {
      list = XLVYR::CreateDeviceModules(modules, cache, tree, factory);
    } catch (const ZRXmsg& e) {
      return e.Message().Str();
    }
    if (!list) return "no module";
    engine->AddDevice(kDevice, {}, cache, tree, list);
    for (int32_t i = 0; i < CalculationEngine::kStartDelayPasses; ++i) engine->RunOnePass();
    return "";
  }
  template <class M>
  M* Module(uint32_t handle) {
    return list ? dynamic_cast<M*>(list->Find(handle)) : nullptr;
  }

  // One pass at the pass time; the monotonic clock moves on by a second.
  void Pass(double unixSeconds) {
    clock.SetUnixSeconds(unixSeconds);
    clock.SetMonotonicMs(clock.MonotonicMs() + 1000);
    engine->RunOnePass();
  }
  void Pass() { Pass(clock.UnixSeconds() + 1.0); }

  // A value from the device, refreshed now (or at tick).
  template <class T, class V>
  void Set(uint32_t handle, V v, std::optional<uint64_t> tick = std::nullopt) {
    std::lock_guard<CountingRecursiveLock> guard(cache->Lock);
    cache->AddHandle(handle, true, XLVYR::CacheFlagModule, 0);
    RegisteredMemoryBlob arena(256);
    cache->StoreValue(*cache->Find(handle), *DUQNew<T>(&arena, v), clock.UnixSeconds(),
                      TickStamp::At(tick ? *tick : clock.MonotonicMs()));
  }
  void SetNotAvailable(uint32_t handle) {
    std::lock_guard<CountingRecursiveLock> guard(cache->Lock);
    cache->AddHandle(handle, true, XLVYR::CacheFlagModule, 0);
    RegisteredMemoryBlob arena(256);
    cache->StoreValue(*cache->Find(handle),
                      *DUQNew<ExceptionType>(&arena, 5u, *DUQNew<VoidType>(&arena), ""),
                      clock.UnixSeconds(), TickStamp::Now());
  }

  Out Read(uint32_t handle) const {
    std::lock_guard<CountingRecursiveLock> guard(cache->Lock);
    Out out;
    const XLVYR::CacheValue* entry = cache->Find(handle);
    if (entry == nullptr) return out;
    out.present = true;
    out.time = entry->Time;
    out.tick = entry->Tick;
    out.useCount = entry->UseCount;
    if (entry->Value == nullptr) return out;
    out.hasValue = true;
    out.kind = entry->Value->kind();
    if (DUQIsA<NumericType>(entry->Value))
      out.value = static_cast<const NumericType*>(entry->Value)->asFloat64();
    if (entry->Value->isKind(DUQKind::ExceptionType))
      out.code = static_cast<const ExceptionType*>(entry->Value)->code();
    return out;
  }
  double Value(uint32_t handle) const { return Read(handle).value; }

  // A statement on a module's output, as the request path hands it over (under the cache lock).
  // The answer is described as "true"/"false", "code N" or "null".
  std::string Invoke(uint32_t moduleHandle, uint32_t handle, uint32_t method, DUQType* argument) {
    std::lock_guard<CountingRecursiveLock> guard(cache->Lock);
    QEPP_ModuleBase* module = list->Find(moduleHandle);
    DUQType* answer = module->InvokeMethod(handle, method, argument);
    if (answer == nullptr) return "null";
    EXPECT_EQ(answer->blob(), argument->blob());
    if (answer->isKind(DUQKind::ExceptionType))
      return "code " + std::to_string(static_cast<const ExceptionType*>(answer)->code());
    if (answer->isKind(DUQKind::BooleanType))
      return static_cast<const BooleanType*>(answer)->value() ? "true" : "false";
    return std::string(answer->typeNameText());
  }

  // The records of a data log: per record, its values as numbers ("NA" for not available).
  std::vector<std::vector<std::string>> Records(uint32_t logHandle) {
    RegisteredMemoryBlob arena(65536);
    DUQType* answer =
        UseLogBuffer().GetLogs(cache->TranslatorName, static_cast<int32_t>(kDevice), logHandle,
                               tree, DUQNew<RangeType>(&arena, 0u, 100000u));
    std::vector<std::vector<std::string>> records;
    if (answer == nullptr || !answer->isKind(DUQKind::LogArrayType)) return records;
    for (DUQType* r : *static_cast<const DUQStrucArrayBase*>(answer)->container()) {
      std::vector<std::string> values;
      const DUQTypeContainer* container = static_cast<const LogRecordType*>(r)->valuesField();
      for (int32_t i = 0; container != nullptr && i < container->count(); ++i) {
        const DUQType* v = container->at(static_cast<uint32_t>(i));
        if (DUQIsA<NumericType>(v)) {
          std::ostringstream text;
          text << static_cast<const NumericType*>(v)->asFloat64();
          values.push_back(text.str());
        } else {
          values.push_back("NA");
        }
      }
      records.push_back(values);
    }
    return records;
  }

  logtest::TempDir dir;
  ManualTimeSource clock{kStartMs, 1000.0};
  ScopedTimeSource scopedClock{clock};
  FakeConfiguration config;
  EventCapture events;

 private:
  XLVYR::EventLogSink* mSink;

 public:
  XLVYR::ModuleFactory factory;
  std::unique_ptr<XLVYR::LogBuffer> logs;
  IRefPtr<CalculationEngine> engine;
  std::vector<std::string> reports;
  IRefPtr<TranslationTree> tree;
  IRefPtr<XLVYR::Cache> cache;
  IRefPtr<QEPP_ModuleList> list;
};

// Input groups as the tree lists them: rows and their names.
struct Groups {
  std::vector<std::vector<uint32_t>> rows;
  std::vector<std::string> names;
};

}  // namespace classes_test
