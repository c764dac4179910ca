// Mapped devices for requests through Process: a Modbus translator whose tree and map come from
// the caller instead of files, helpers that build trees, map entries and programs. Used by the
// tests, the fuzz target and the benchmark (no test framework here).
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "../../xl/request_fixture.h"
#include "fake_meter.h"
#include "vyr/tree/registerobj.h"
#include "xlvyr/emulation/device_modules.h"
#include "xlvyr/modbus/modbus_formatter.h"
#include "xlvyr/translators/modbus_translator.h"

namespace mappedtest {

using request_test::StatementSpec;

// What the test translator's loaders hand out per device, and how its set-up behaves.
struct DeviceSetup {
  // Lets requests run on devices that exist only in memory. A tree from MakeTree and a map from
  // MakeMap are stored in Devices under an id; MappedRequest packs a program for that id, and
  // TestTranslator hands out the stored tree and map when the request loads them. They have to be
  // stored before the first request for the id. The set-ups are shared by all threads and guarded
  // by one mutex.
  IRefPtr<TranslationTree> tree;
  // A null tree or map is handed out as it is, which lets a test make the loading fail.
  IRefPtr<TranslationMap> map;
  int failingBuilds = 0;  // module builds that fail before one succeeds
  int builds = 0;         // module builds attempted
  ZRString name = "Feeder 7";
  std::string lostAnswers;  // the answers to this address are lost on the way
};

class Devices {
 public:
  static Devices& Instance() {
    // Allocated once and never deleted, so it stays usable for threads or destructors that still
    // run while the process ends.
    static Devices* d = new Devices;
    return *d;
  }
  // Replaces the tree and map only. The build counters, the name and the lost address of a known
  // id stay, so a test can reload a device in mid-run.
  void Set(uint32_t id, IRefPtr<TranslationTree> tree, IRefPtr<TranslationMap> map) {
    std::lock_guard<std::mutex> hold(mLock);
    DeviceSetup& s = mSetups[id];
    s.tree = std::move(tree);
    s.map = std::move(map);
  }
  // Runs f on the set-up while the mutex is held, so f must not call Devices again: the mutex is
  // not recursive. The result is returned by value and stays valid after the lock is gone. An
  // unknown id gets a default set-up.
  template <class F>
  auto With(uint32_t id, F&& f) {
    std::lock_guard<std::mutex> hold(mLock);
    return f(mSetups[id]);
  }
  // Only a test that loses answers pays for the look-up on every answer.
  void SetLostAnswers(uint32_t id, std::string address) {
    std::lock_guard<std::mutex> hold(mLock);
    mSetups[id].lostAnswers = std::move(address);
    // Set after the address is stored and never reset: once one test loses answers, each later
    // answer in the process takes the look-up.
    mAnyLost.store(true, std::memory_order_release);
  }
  bool AnyLostAnswers() const { return mAnyLost.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> mAnyLost{false};
  std::mutex mLock;
  std::map<uint32_t, DeviceSetup> mSetups;
};

class TestTranslator : public XLVYR::ModbusTranslator {
 public:
  using XLVYR::ModbusTranslator::ModbusTranslator;

  void LoadTree(IRefPtr<TranslationTree>& out, uint32_t id) override {
    out = Devices::Instance().With(id, [](DeviceSetup& s) { return s.tree; });
  }
  void LoadMap(IRefPtr<TranslationMap>& out, uint32_t id) override {
    out = Devices::Instance().With(id, [](DeviceSetup& s) { return s.map; });
  }
  void ProcessDeviceResponse(XL::Request& request, XL::Response& response) override {
    if (!Devices::Instance().AnyLostAnswers()) {
      XLVYR::ModbusTranslator::ProcessDeviceResponse(request, response);
      return;
    }
    const std::string lost =
        Devices::Instance().With(GetDeviceId(), [](DeviceSetup& s) { return s.lostAnswers; });
    // An answer is dropped by returning without the base class. Requests of another type give a
    // null pointer here and pass through, as do those of devices with no lost address.
    auto* r = dynamic_cast<XLVYR::ModbusRequest*>(&request);
    if (r && !lost.empty() && r->Descriptor().address.Str() == lost) return;
    XLVYR::ModbusTranslator::ProcessDeviceResponse(request, response);
  }
  bool LookUpDeviceName(ZRString& out) override {
    out = Devices::Instance().With(GetDeviceId(), [](DeviceSetup& s) { return s.name; });
    return true;
  }
  // Counts the attempt before deciding its outcome. With failingBuilds at 3, the first three calls
  // return false and the fourth makes the modules. The mutex is already free by then.
  bool BuildModules(const IRefPtr<XLVYR::Cache>& cache, const IRefPtr<TranslationMap>& map,
                    const IRefPtr<TranslationTree>& tree) override {
    const bool fail = Devices::Instance().With(GetDeviceId(), [](DeviceSetup& s) {
      ++s.builds;
      if (s.failingBuilds <= 0) return false;
      --s.failingBuilds;
      return true;
    });
    if (fail) return false;
    // The modules are made, but no calculation engine is started: its threads would outlive
    // the tests' clocks.
    return static_cast<bool>(XLVYR::CreateDeviceModules(map->CalcInfoHandles, cache, tree));
  }
};

// The atomic counter gives threads different ids. MappedRequest narrows the id to 16 bits, so ids
// must stay below 65536 to reach the device they were made for.
inline uint32_t NewDeviceId() {
  static std::atomic<uint32_t> next{1000};
  return next++;
}

// Tree objects: registers of a class, with an optional stored value text.
struct Obj {
  Obj(uint32_t h, uint32_t c, std::optional<std::string> v = std::nullopt, std::string l = "")
      : handle(h), classId(c), value(std::move(v)), label(std::move(l)) {}
  uint32_t handle;
  uint32_t classId;
  std::optional<std::string> value;
  std::string label;
};

inline IRefPtr<TranslationTree> MakeTree(const std::vector<Obj>& objects) {
  RefPtr<ObjList> list(new ObjList());
  for (const Obj& o : objects) {
    VYRObjArgs a;
    a.handle = o.handle;
    a.classId = o.classId;
    a.name = ZRString(("r" + std::to_string(o.handle)).c_str());
    if (!o.label.empty()) a.label = ZRString(o.label.c_str());
    const ZRString text(o.value ? o.value->c_str() : "");
    // A null pointer marks a register without a stored value, which differs from one whose stored
    // text is empty.
    list->Insert(std::make_unique<RegisterObj>(std::move(a), o.value ? &text : nullptr));
  }
  return IRefPtr<TranslationTree>(new TranslationTree(list));
}

// A map entry: handle, address, format, request type.
inline std::unique_ptr<ModbusInfo> Entry(uint32_t handle, const char* address,
                                         int32_t format = XLVYR::MBF_U16_21,
                                         const char* requestType = "R") {
  auto e = std::make_unique<ModbusInfo>();
  e->VYRHandle = handle;
  e->ModbusAddress = address;
  e->Name = ZRString(("e" + std::to_string(handle)).c_str());
  e->Format = format;
  e->RequestType = requestType;
  // Derived from the format, so one register for the default. Entries for longer texts need the
  // count set afterwards.
  e->NumberOfRegisters = XLVYR::ModbusFormatter::Instance().RegisterCount(format);
  return e;
}

using Entries = std::vector<std::unique_ptr<ModbusInfo>>;

inline IRefPtr<TranslationMap> MakeMap(Entries entries,
                                       const std::function<void(TranslationMap&)>& configure = {}) {
  IRefPtr<TranslationMap> map(new TranslationMap);
  // Runs before the entries go in, so the map-wide settings are already in place when the writer
  // inserts them.
  if (configure) configure(*map);
  TranslationMapWriter writer(map);
  for (auto& e : entries) writer.Insert(std::move(e));
  return map;
}

inline std::vector<uint8_t> MappedRequest(uint32_t deviceId,
                                          const std::vector<StatementSpec>& statements) {
  // The layers are built from the inside out: the program goes into the DUQ message, that into the
  // ZEMT message, and its bytes become the payload of the packet.
  std::vector<uint8_t> program = request_test::EncodeProgram(statements);
  auto* duq = new DUQ_Message;
  duq->Impl().SetActions(0x05);
  duq->Impl().SetPid(7);
  duq->Impl().SetProgram(static_cast<uint32_t>(program.size()), program.data());
  DUQ_MessageIncluded body(duq);
  ZEMTMessage message(ZEMT_Header(ZEMT_Password(), 0x2A, 0x01, ZEMT_Address(1), ZEMT_Address(2)),
                      &body);
  message.Header().SetSessionId(0x01020304);
  ByteWriter payload;
  WriteZEMTMessage(payload, message);
  DL_Info packet;
  packet.status = 0;
  packet.flags = 0;
  packet.body.hostWord0 = 0x12345677;
  packet.address = ZEMT_Address(5);
  packet.protocolId = 3;
  packet.translatorId = 7;
  packet.body.deviceId = static_cast<uint16_t>(deviceId);
  packet.SetPayload(payload.Data(), payload.Size());
  ByteWriter out;
  WriteDL_Info(packet, out);
  return out.Take();
}

inline StatementSpec Read(uint32_t handle, uint32_t method = 21) {
  return {handle, method, nullptr};
}
// The value is captured by copy, because the argument is built later, when the program is encoded.
// WriteText does the same with its text.
inline StatementSpec WriteNumber(uint32_t handle, double value) {
  return {handle, 22, [value](MemoryBlob* b) { return new (b) Float64Type(b, value); }};
}
inline StatementSpec WriteText(uint32_t handle, const std::string& text) {
  return {handle, 22, [text](MemoryBlob* b) { return DUQMakeChar08Array(b, text, true); }};
}

inline IRefPtr<XL::Engine> MakeTestTranslator(int32_t id, const ZRString&) {
  return IRefPtr<XL::Engine>(new TestTranslator(static_cast<uint32_t>(id)));
}

}  // namespace mappedtest
