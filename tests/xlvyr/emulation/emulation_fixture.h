// Trees, caches, test modules and fakes shared by the tests of the module framework, the
// module list and the engines.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tools/clock.h"
#include "tools/utils/refptr.h"
#include "vyr/tree/moduleobj.h"
#include "vyr/tree/objlist.h"
#include "vyr/tree/registerobj.h"
#include "vyr/tree/translationtree.h"
#include "vyr/typescpp/duqexception.h"
#include "vyr/typescpp/duqscalar.h"
#include "xlvyr/device/cache.h"
#include "xlvyr/emulation/calculation_engine.h"
#include "xlvyr/emulation/event_log_sink.h"
#include "xlvyr/emulation/module_base.h"
#include "xlvyr/emulation/module_factory.h"
#include "xlvyr/emulation/module_list.h"

namespace emulation_test {

constexpr uint32_t kMinimumClass = 511;
constexpr uint32_t kMaximumClass = 512;
constexpr uint32_t kFeedbackClass = 567;
constexpr uint32_t kNumericVariableRegister = 25;
constexpr uint32_t kBooleanRegister = 21;
constexpr uint32_t kPulseRegister = 26;

// A tree put together object by object.
class TreeBuilder {
 public:
  TreeBuilder& Register(uint32_t handle, uint32_t classId, uint32_t parent, const char* name,
                        const char* value = nullptr) {
    std::optional<ZRString> text;
    if (value != nullptr) text = ZRString(value);
    mList->Insert(std::make_unique<RegisterObj>(handle, classId, parent, ZRString(name),
                                                text ? &*text : nullptr));
    return *this;
  }

  struct ModuleParts {
    uint32_t handle = 0;
    uint32_t classId = kMinimumClass;
    std::vector<uint32_t> inputs;
    std::vector<uint32_t> outputs;
    std::vector<uint32_t> setups;
    std::optional<std::vector<std::vector<uint32_t>>> inputClasses;
    std::optional<std::vector<const char*>> inputNames;
    bool noInputs = false;  // no input list at all
  };
  TreeBuilder& Module(const ModuleParts& parts) {
    VYRObjArgs base;
    base.handle = parts.handle;
    base.classId = parts.classId;
    base.name = ZRString(("Module " + std::to_string(parts.handle)).c_str());
    ModuleArgs m;
    if (!parts.noInputs) {
      m.inputs = std::make_unique<CompleteHandleList>();
      for (uint32_t h : parts.inputs) m.inputs->emplace_back(h);
    }
    m.outputs = std::make_unique<HandleList>(parts.outputs);
    m.setups = std::make_unique<HandleList>(parts.setups);
    if (parts.inputClasses) {
      m.inputClasses = std::make_unique<InputClassesList>();
      for (const auto& row : *parts.inputClasses) m.inputClasses->Append(row);
    }
    if (parts.inputNames) {
      m.inputNames = std::make_unique<NameList>();
      for (const char* n : *parts.inputNames) m.inputNames->emplace_back(n);
    }
    mList->Insert(std::make_unique<ModuleObj>(std::move(base), std::move(m)));
    return *this;
  }
  // A module of the class with the given inputs and one output register of its own per
  // output handle (class 25, named "Output <handle>").
  TreeBuilder& SimpleModule(uint32_t handle, uint32_t classId, std::vector<uint32_t> inputs,
                            std::vector<uint32_t> outputs) {
    for (uint32_t out : outputs) {
      Register(out, kNumericVariableRegister, handle, ("Output " + std::to_string(out)).c_str());
    }
    ModuleParts parts;
    parts.handle = handle;
    parts.classId = classId;
    parts.inputs = std::move(inputs);
    parts.outputs = std::move(outputs);
    return Module(parts);
  }

  IRefPtr<TranslationTree> Build() {
    return IRefPtr<TranslationTree>(new TranslationTree(mHolder));
  }

 private:
  ObjList* mList = new ObjList();
  RefPtr<ObjList> mHolder{mList};
};

// A cache of one device over the tree.
inline IRefPtr<XLVYR::Cache> MakeCache(const IRefPtr<TranslationTree>& tree,
                                       uint32_t deviceId = 7) {
  IRefPtr<XLVYR::Cache> cache(new XLVYR::Cache());
  cache->Tree = tree;
  cache->TranslatorName = "KT2610_LE";
  cache->DeviceId = deviceId;
  return cache;
}

// Stores a value under handle (creating the entry), as the request path does.
template <class T, class V>
void StoreValue(XLVYR::Cache& cache, uint32_t handle, V v) {
  std::lock_guard<CountingRecursiveLock> guard(cache.Lock);
  cache.AddHandle(handle, true, XLVYR::CacheFlagModule, 0);
  RegisteredMemoryBlob arena(256);
  cache.StoreValue(*cache.Find(handle), *DUQNew<T>(&arena, v), 1.0, TickStamp::At(1));
}
inline void StoreNotAvailable(XLVYR::Cache& cache, uint32_t handle) {
  std::lock_guard<CountingRecursiveLock> guard(cache.Lock);
  cache.AddHandle(handle, true, XLVYR::CacheFlagModule, 0);
  RegisteredMemoryBlob arena(256);
  cache.StoreValue(*cache.Find(handle),
                   *DUQNew<ExceptionType>(&arena, 5u, *DUQNew<VoidType>(&arena), ""), 1.0,
                   TickStamp::At(1));
}

// Events as the log buffer would get them.
class RecordingSink : public XLVYR::EventLogSink {
 public:
  struct Event {
    std::string translator;
    uint32_t handle;
    uint32_t device;
    std::vector<uint8_t> bytes;  // the event's encoding
    double time;
  };
  void Append(const ZRString& translatorName, uint32_t handle, uint32_t deviceId,
              const IRefPtr<TranslationTree>&, DUQType* event, double time) override;
  std::vector<Event> events;
};

// What a test module does at each pass; the module is handed in.
class TestModule;
using UpdateHook = std::function<void(TestModule&)>;

// A module that checks its inputs like the minimum module (when given a parts), puts one
// Float64 output per output handle and counts its passes; at each pass it reads every input and
// writes the pass count into every output.
class TestModule : public QEPP_ModuleBase {
 public:
  explicit TestModule(const ModuleInputSpec* parts = nullptr, UpdateHook hook = {})
      : mGroups(parts), mHook(std::move(hook)) {}
  ~TestModule() override {
    if (mDestroyed) mDestroyed->fetch_add(1);
    // A module may look at its cache while it dies (the data recorder saves its log): the
    // sanitizers see it here when a module outlives its cache.
    if (Cache() != nullptr) cacheDeviceAtEnd = Cache()->DeviceId;
  }

  bool ValidateConfiguration(const IRefPtr<TranslationTree>& tree) override;
  bool Initialise(uint32_t, const IRefPtr<TranslationTree>&) override;
  void Update() override;

  using QEPP_ModuleBase::LogEvent;
  using QEPP_ModuleBase::UpdateSourceUse;

  std::atomic<uint32_t> updates{0};
  uint32_t inputsTrue = 0;
  std::atomic<int>* mDestroyed = nullptr;
  uint32_t cacheDeviceAtEnd = 0;

 private:
  const ModuleInputSpec* mGroups;
  UpdateHook mHook;
  std::vector<Float64Type*> mValues;
};

// The input groups of the minimum module: 16 sources, Enable, Reset.
const ModuleInputSpec& MinimumInputs();

// A factory whose classes 511, 512 and 567 make test modules (511 checked against the minimum
// module's parts), with events recorded.
struct TestFactory {
  RecordingSink sink;
  XLVYR::ModuleFactory factory{&sink};
  UpdateHook hook;
  std::atomic<int> destroyed{0};
  TestFactory();
};

// Network configuration in which every device and site is enabled unless switched off.
class FakeConfiguration : public XLVYR::EngineConfiguration {
 public:
  void Refresh(bool force) override {
    std::lock_guard<std::mutex> guard(mLock);
    refreshes.push_back(force);
    if (throwOnRefresh) throw ZRXmsg("configuration unavailable");
  }
  bool GetDevice(int32_t deviceId, NOMDevice& out) override {
    std::lock_guard<std::mutex> guard(mLock);
    ++deviceLookUps;
    if (onDeviceLookUp) onDeviceLookUp();
    out = NOMDevice();
    out.ID = deviceId;
    out.PortID = deviceId + 1000;
    out.Enabled = !disabledDevices.count(deviceId);
    return !missingDevices.count(deviceId);
  }
  bool GetSite(int32_t portId, NOMSite& out) override {
    std::lock_guard<std::mutex> guard(mLock);
    out = NOMSite();
    out.ID = portId;
    out.Enabled = !disabledSites.count(portId);
    return true;
  }
  void Disable(int32_t device, bool on) {
    std::lock_guard<std::mutex> guard(mLock);
    if (on)
      disabledDevices.insert(device);
    else
      disabledDevices.erase(device);
  }
  void DisableSite(int32_t port, bool on) {
    std::lock_guard<std::mutex> guard(mLock);
    if (on)
      disabledSites.insert(port);
    else
      disabledSites.erase(port);
  }
  std::vector<bool> Refreshes() {
    std::lock_guard<std::mutex> guard(mLock);
    return refreshes;
  }

  std::function<void()> onDeviceLookUp;
  std::atomic<bool> throwOnRefresh{false};
  std::atomic<uint32_t> deviceLookUps{0};

 private:
  std::mutex mLock;
  std::vector<bool> refreshes;
  std::set<int32_t> disabledDevices, disabledSites, missingDevices;
};

// A timer of the test's: Wait answers at once (false once stopped), Poll answers what the test
// set, Stopped whether it was stopped.
class FakeTimer : public XLVYR::PassTimer {
 public:
  struct State {
    std::atomic<uint32_t> waits{0};
    std::atomic<uint32_t> polls{0};
    std::atomic<bool> signalled{false};
    std::atomic<bool> stopped{false};
  };
  explicit FakeTimer(std::shared_ptr<State> state) : mState(std::move(state)) {}
  bool Wait() override {
    ++mState->waits;
    return !mState->stopped;
  }
  bool Poll() override {
    ++mState->polls;
    return mState->signalled.exchange(false);
  }
  bool Stopped() override { return mState->stopped; }

 private:
  std::shared_ptr<State> mState;
};

// A real timer that stops answering once told to, so that a started engine's thread ends.
class StoppableTimer : public XLVYR::PassTimer {
 public:
  StoppableTimer(std::unique_ptr<XLVYR::PassTimer> inner, std::shared_ptr<std::atomic<bool>> stop)
      : mInner(std::move(inner)), mStop(std::move(stop)) {}
  bool Wait() override { return !*mStop && mInner->Wait() && !*mStop; }
  bool Poll() override { return mInner->Poll(); }
  bool Stopped() override { return *mStop; }

 private:
  std::unique_ptr<XLVYR::PassTimer> mInner;
  std::shared_ptr<std::atomic<bool>> mStop;
};

}  // namespace emulation_test
