// One device's translation map: its device and Modbus settings, an entry per mapped register
// handle, the shared enumerations and label lists, the emulated modules' handles and the handle
// exclusions. Built by the map file reader through a TranslationMapWriter, possibly merged with
// a custom map, prepared against the device's tree, then read by every request.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "tools/rwlock.h"
#include "tools/trace.h"
#include "tools/translatoridentity.h"
#include "tools/uint32dictionary.h"
#include "tools/utils/refptr.h"
#include "tools/zrstring.h"
#include "xlvyr/map/enumeration_info.h"
#include "xlvyr/map/translation_info.h"

class TranslationTree;

// The Modbus settings that a device's transactions share.
class TransactionConfig : public RefBase {
 public:
  struct RegisterItem {
    uint16_t first = 0;
    uint16_t last = 0;
    uint16_t count = 0;
  };

  uint16_t MaxRequestRegisters = 0;  // 0: the protocol's limit
  bool MultiplePresetSupported = true;
  bool ScatteredReadSupported = false;
  uint32_t TransactionConfiguration = 0;  // trace switches
  std::vector<RegisterItem> InvalidAddressRange;
  std::vector<RegisterItem> DatasetAddressBlock;
};

using MapEntries = Uint32Dictionary<TranslationInfo*>;

// Look-ups of entries by handle, here without locking.
class MapReader {
 public:
  explicit MapReader(const MapEntries* entries) : mEntries(entries) {}
  virtual ~MapReader() = default;

  // The entry stays valid while the caller holds a reference to its map.
  virtual bool Find(uint32_t handle, TranslationInfo*& out) const;
  virtual bool Contains(uint32_t handle) const;
  virtual uint32_t Count() const;

 private:
  const MapEntries* mEntries;
};

using AddressDictionary = std::unordered_map<ZRString, uint32_t, ZRStringHash>;

class TranslationMap : public RefBase, public MapReader, public TranslatorIdentity {
 public:
  TranslationMap();
  ~TranslationMap() override;

  // Each takes the read lock of the entries.
  bool Find(uint32_t handle, TranslationInfo*& out) const override;
  bool Contains(uint32_t handle) const override;
  uint32_t Count() const override;

  IRefPtr<::TransactionConfig> TransactionConfig{new ::TransactionConfig};
  uint32_t LowSpeedUpdateRate = 30000;  // ms
  uint32_t HighSpeedUpdateRate = 10000;
  bool EnableTracing = false;
  bool AutoCacheControlHandles = true;
  bool DateTimeValidation = false;
  uint32_t TimeSyncInterval = 1;
  ZRString Type;
  std::vector<uint32_t> CalcInfoHandles;
  bool GlobalNotAvailableSet = false;
  uint32_t GlobalNotAvailable = 0;
  bool TimeSyncWithDST = true;
  std::unordered_map<ZRString, IRefPtr<EnumerationInfo>, ZRStringHash> EnumInfos;
  std::unordered_map<ZRString, IRefPtr<ConfigLabelInfo>, ZRStringHash> ConfigLabelInfos;
  // Excluded handle -> its configuration handle (0: none), as the file gives them.
  Uint32Dictionary<uint32_t> ExclusionList{11};

  // Visits every entry in dictionary order under the read lock.
  template <class F>
  void ForEachEntry(F&& f) const {
    Win32::ReadWriteLock::ReadAcquire read(mEntriesLock);
    mEntries.ForEach([&f](uint32_t, const TranslationInfo* entry) { f(*entry); });
  }

  // "<name> TranslationMap", or "TranslationMap" for an empty name.
  void SetTraceName(const ZRString& translatorName);
  const ZRString& TraceName() const { return mTraceName; }
  // One line on the map's trace channel while tracing is on.
  void Trace(const ZRString& text);
  void TraceCount(const ZRString& text, int64_t n);

  // Initializes the map once and rebuilds the exclusion table for a tree of a new identity;
  // true when it did either.
  bool Prepare(const TranslationTree* tree);
  void Initialize();
  bool Prepared() const { return mPrepared; }

  // Copies the other map's lists and entries into this one; the caller holds this map's write
  // lock. A duplicate raises ZRXmsg naming source and leaves what was merged so far.
  void Merge(const TranslationMap& other, const ZRString& source);

  // Address text -> handle, and address text -> number of configuration-dependent entries;
  // built on first use.
  RefPtr<AddressDictionary> GetAddressIndex() const;
  RefPtr<AddressDictionary> GetConfigurableAddressCounts() const;

  // The exclusions expanded against the tree; read under the read lock of the entries.
  const Uint32Dictionary<uint32_t>& ExclusionTable() const { return mExclusionTable; }
  // The table's count, read without the lock: a map that excludes nothing (the common case)
  // costs its statements no lock. Published once a rebuild is complete.
  uint32_t ExcludedCount() const { return mExcludedCount.load(std::memory_order_acquire); }
  Win32::ReadWriteLock& EntriesLock() const { return mEntriesLock; }

 private:
  friend class TranslationMapWriter;

  void MarkControlHandles();
  void MarkSetupRegister(uint32_t handle);
  void UpdateTreeReferences(const TranslationTree& tree);
  void AddTreeHandlesToExclusionList(const TranslationTree& tree);
  void BuildAddressDictionaries() const;

  std::mutex mPrepareLock;
  bool mPrepared = false;
  uint64_t mPreparedTreeIdentity = 0;
  std::unique_ptr<Diagnostic::Trace> mMapTrace;
  ZRString mTraceName = "TranslationMap";
  Uint32Dictionary<uint32_t> mExclusionTable{11};
  std::atomic<uint32_t> mExcludedCount{0};
  MapEntries mEntries{11, true};
  mutable Win32::ReadWriteLock mEntriesLock;
  mutable std::mutex mAddressLock;  // taken inside the read lock
  mutable RefPtr<AddressDictionary> mAddressIndex;
  mutable RefPtr<AddressDictionary> mConfigurableAddressCounts;
};

// Write access to a map: keeps it referenced and holds the write side of its entries' lock for
// its whole life.
class TranslationMapWriter : public MapReader {
 public:
  explicit TranslationMapWriter(const IRefPtr<TranslationMap>& map);
  ~TranslationMapWriter() override;

  TranslationMap& Map() const { return *mMap; }
  // False, destroying the entry, when its handle is taken.
  bool Insert(std::unique_ptr<TranslationInfo> entry);
  bool AddExclusion(uint32_t handle, uint32_t configHandle);

 private:
  IRefPtr<TranslationMap> mMap;
  Win32::ReadWriteLock::WriteAcquire mWrite;
};
