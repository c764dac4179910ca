// The translator of a device whose registers a translation map describes. One instance serves
// one request; what outlives it (tree, map, value cache, setup time, last answer) sits in the
// device's record. It decides per statement what the device must be asked (answering the rest
// from its cache, its emulated modules and its tree), keeps the cache fresh on its refresh
// cycles, stores the device's answers in the cache and answers each statement. The
// device-specific steps (building device requests, keeping and decoding the answers) belong to
// a subclass such as the Modbus translator.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "tools/trace.h"
#include "tools/utils/refptr.h"
#include "tools/zrstring.h"
#include "vyr/tree/translationtree.h"
#include "xl/tree_translator.h"
#include "xlvyr/device/cache.h"
#include "xlvyr/device/device_info.h"
#include "xlvyr/map/translation_info.h"
#include "xlvyr/map/translation_map.h"

class VYRObj;
class QEPP_ModuleBase;

namespace XLVYR {

class MappedTranslator : public TreeTranslator {
 public:
  // How long a device whose modules could not be built waits before the next attempt.
  static constexpr uint64_t kModuleRetryMs = 1000;
  // A device not heard from for longer than this is polled with one read.
  static constexpr uint64_t kPollAfterMs = 30000;
  static constexpr uint32_t kMaxStringRegisters = 10240;

  explicit MappedTranslator(uint32_t deviceId);
  ~MappedTranslator() override;

  // The request framework's steps.
  void BeginTransaction(XL::Transaction& main) override;
  void DistributeSubResponses(XL::Transaction& sub, XL::Transaction& main) override;
  void AcceptSubResponse(XL::Request* request, XL::Response* response) override;
  void CompleteSubTransaction(XL::Transaction& main, IRefPtr<XL::Transaction>& sub) override;
  Diagnostic::Trace& GetTrace() override;
  bool PrepareStatement(uint32_t handle, uint32_t methodId, DUQType* argument,
                        XL::Transaction& main, IRefPtr<XL::Transaction>& sub) override;
  DUQType* InvokeStatement(uint32_t handle, uint32_t methodId, DUQType* argument) override;
  bool PrepareExecution(XL::Transaction& main, IRefPtr<XL::Transaction>& sub) override;
  void GetTree(IRefPtr<TranslationTree>& out) override;
  // Set when the request begins, not changed before it ends.
  const IRefPtr<TranslationTree>* HeldTree() const override { return &mTree; }
  // The generic answers for mapped handles: module state writes, alarms, logs, dynamic labels,
  // the security levels of writable entries.
  DUQType* InvokeOnDevice(uint32_t handle, uint32_t methodId, DUQType* argument) override;

  // What the device's translator supplies.
  virtual void ProcessDeviceResponse(XL::Request& request, XL::Response& response) = 0;
  virtual bool HasPendingResponses() = 0;
  virtual void LoadTree(IRefPtr<TranslationTree>& out, uint32_t deviceId) = 0;
  virtual void LoadMap(IRefPtr<TranslationMap>& out, uint32_t deviceId) = 0;
  virtual bool IsWriteRequest(XL::Request& request) = 0;
  virtual bool IsSetupWriteRequest(XL::Request& request) = 0;
  // The device took the write (its answer carries no error).
  virtual bool IsWriteAcknowledged(XL::Response& response) = 0;
  virtual uint32_t GetSetupCounterBase() = 0;
  // Adds the device requests one mapped statement needs; true when it needs nothing more.
  virtual bool PrepareMappedStatement(const TranslationInfo& entry, const VYRObj& object,
                                      uint32_t methodId, DUQType* argument, XL::Transaction& main,
                                      IRefPtr<XL::Transaction>& sub) = 0;
  virtual void GetTranslatorName(ZRString& out) = 0;

  // The answer sources of a statement; null leaves it to the next one.
  virtual DUQType* InvokeFromAutoCache(uint32_t handle, uint32_t methodId, DUQType* argument);
  virtual DUQType* InvokeOnModule(uint32_t handle, uint32_t methodId, DUQType* argument);
  virtual DUQType* InvokeCachedOrDevice(uint32_t handle, uint32_t methodId, DUQType* argument);
  // A read that was sent to the device in this request and got no answer: the device's error
  // value instead of what the tree file stores; null when the statement was not such a read.
  virtual DUQType* InvokeUnansweredRead(uint32_t handle, uint32_t methodId, DUQType* argument);

  virtual void GetMap(IRefPtr<TranslationMap>& out);
  virtual uint32_t GetDeviceId();
  virtual void PollAllMapped(XL::Transaction& main, IRefPtr<XL::Transaction>& sub);
  // Takes over a new tree or map of the device; true when the map changed. The caller holds
  // the device's setup lock.
  virtual bool UpdateMapAndTree();
  virtual void Trace(const ZRString& text);

  // Where the device set-up and the log answers reach the emulation and log subsystems.
  // Makes the modules of the map's emulated modules over the new cache and hands the device to
  // a calculation engine; false when a module cannot be made or the modules cannot be ordered.
  virtual bool BuildModules(const IRefPtr<Cache>& cache, const IRefPtr<TranslationMap>& map,
                            const IRefPtr<TranslationTree>& tree);
  virtual bool IsLogRegister(uint32_t handle);
  virtual DUQType* GetLogs(uint32_t handle, DUQType* argument);
  virtual DUQType* GetLogPosition(uint32_t handle, DUQType* argument);
  // The device's name in the network configuration; false when it has none.
  virtual bool LookUpDeviceName(ZRString& out);

  // Statement preparation.
  virtual bool ScheduleCacheRefresh(XL::Transaction& main, IRefPtr<XL::Transaction>& sub);
  // Sets the next deadline of each refresh cycle that has passed; the caller holds the cache's
  // lock.
  void EndRefreshCycles(uint64_t now);
  virtual bool PrepareReference(uint32_t handle, uint32_t methodId, DUQType* argument,
                                XL::Transaction& main, IRefPtr<XL::Transaction>& sub);
  virtual bool PrepareDynamicLabel(const DynamicLabel& label, DUQType* argument,
                                   XL::Transaction& main, IRefPtr<XL::Transaction>& sub);
  bool IsFreshInCache(uint32_t handle);
  // The value's text cut or padded with zero bytes to 2 x NumberOfRegisters bytes; false
  // unless the object is a string register with registers.
  bool PrepareStringWrite(const DUQType* value, const VYRObj* object, const TranslationInfo& entry,
                          ZRString& out);

  // Answers and conversions.
  DUQType* InvokeFromCache(uint32_t handle, uint32_t methodId, DUQType* argument, uint32_t mask);
  DUQType* InvokeDynamicLabel(uint32_t handle, DUQType* argument);
  DUQType* GetEnumerationTexts(uint32_t handle, MemoryBlob* blob);
  DUQType* SubstituteDeviceName(uint32_t methodId, DUQType* argument, DUQType* value);
  bool IsExcluded(uint32_t handle);
  DUQType* FilterExcludedHandles(DUQType* result, uint32_t methodId);
  double ScaleForRead(const TranslationInfo& entry, double raw);
  double ScaleForWrite(const TranslationInfo& entry, double value);
  DUQType* GetReferenceValue(uint32_t handle, MemoryBlob* blob);
  double ReadReferenceValue(uint32_t handle);
  // The statement argument as the number to write (an enumeration text as its ordinal, a
  // pulse register's map value), scaled; false when there is none.
  bool GetWriteNumber(const DUQType* argument, const TranslationInfo& entry, double& out,
                      const VYRObj* object);
  VYRObj* FindTreeObject(uint32_t handle);
  // The map entry of the handle; the entry lives while the translator holds the map.
  const TranslationInfo* FindEntry(uint32_t handle) const;

  // The device's record and the objects this request works with (taken together at the
  // request's start, so one request never mixes two loads).
  DeviceInfo& Device() const { return *mDevice; }
  const IRefPtr<Cache>& CurrentCache() const { return mCache; }
  const IRefPtr<TranslationMap>& CurrentMap() const { return mMap; }
  const IRefPtr<TranslationTree>& CurrentTree() const { return mTree; }
  // Handles whose device read this request prepared, in order.
  const std::vector<uint32_t>& Requested() const { return mRequested; }

  // The process-wide trace channel of mapped translators (named after the module's file).
  static Diagnostic::Trace& TraceChannel();

 protected:
  // Takes over a changed tree or map, rebuilds cache and modules when the map changed (and
  // retries a failed module build) and takes this request's view of the device.
  void RefreshDeviceState();

 private:
  IRefPtr<Cache> BuildCache();
  void BuildDeviceModules(bool mapChanged);
  void AddRequested(uint32_t handle);
  // Remembers the writes that preparing a statement of handle added.
  void RecordWrites(uint32_t handle, XL::Transaction* before, size_t countBefore,
                    XL::Transaction* after);
  void MarkWritten(uint32_t handle);
  void StoreAnswer(uint32_t handle, const DUQType& value, double time, TickStamp tick);

  uint32_t mDeviceId;
  IRefPtr<DeviceInfo> mDevice;
  IRefPtr<TranslationTree> mTree;
  IRefPtr<TranslationMap> mMap;
  IRefPtr<Cache> mCache;
  std::vector<uint32_t> mRequested;
  int mReferenceDepth = 0;
  bool mAnswered = false;  // a device answer of the current sub-transaction came back
  // The writes of this request that target a cached handle, by request.
  std::unordered_map<XL::Request*, std::pair<IRefPtr<XL::Request>, uint32_t>> mWriteTargets;
};

// The module's method on one of its output handles (null when it has no answer).
DUQType* InvokeModuleMethod(QEPP_ModuleBase& module, uint32_t handle, uint32_t methodId,
                            DUQType* argument);

// A number read from the start of a text in the C locale ("2.5 kW" is 2.5); false when the text
// does not start with one.
bool ReadLeadingNumber(std::string_view text, double& out);
// A number in the standard stream notation (six significant digits, general), in the C locale.
ZRString FormatGeneralNumber(double value);

}  // namespace XLVYR
