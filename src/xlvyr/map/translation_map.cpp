/*
 * Holds a device's entries and derives from them what requests need: setup marks, the expanded
 * exclusion table and the address dictionaries. A map is filled through a writer, optionally
 * merged with another, and then prepared; Prepare marks control registers once and expands the
 * exclusions for each new tree identity. The entries' lock guards the entries and the exclusion
 * table, while separate mutexes serialize preparation and the lazy building of the dictionaries.
 * The map owns its entries as raw pointers and deletes them in its destructor.
 */
#include "xlvyr/map/translation_map.h"

#include <algorithm>

#include "tools/format.h"
#include "tools/zrxmsg.h"
#include "vyr/tree/moduleobj.h"
#include "vyr/tree/translationtree.h"

namespace {

// Handles appear in messages as signed numbers, so 0xFFFFFFFE reads as -2.
ZRString Signed(uint32_t handle) {
  return LongToString(static_cast<int32_t>(handle));
}

// Buckets of the exclusion table by its number of items.
uint32_t ExclusionBuckets(uint32_t items) {
  // Ordered from the largest step down, because the first step that fits is taken: 60 items pass
  // 101, stop at 51 and get 103 buckets; fewer than 21 get 11.
  static const std::pair<uint32_t, uint32_t> kSteps[] = {
      {5001, 6113}, {4001, 5113}, {3001, 4013}, {2001, 3013}, {1001, 2113},
      {501, 1013},  {201, 503},   {101, 313},   {51, 103},    {21, 53}};
  for (const auto& [least, buckets] : kSteps) {
    if (items >= least) return buckets;
  }
  return 11;
}

void AppendUnlessFirstTaken(std::vector<TransactionConfig::RegisterItem>& list,
                            const std::vector<TransactionConfig::RegisterItem>& from) {
  for (const auto& item : from) {
    // Only the first register is compared: with 100-110 in the list, 100-120 is dropped, while
    // 105-120 is added although it overlaps.
    const bool taken = std::any_of(list.begin(), list.end(),
                                   [&](const auto& have) { return have.first == item.first; });
    if (!taken) list.push_back(item);
  }
}

}  // namespace

// The plain look-up takes no lock, which lets a writer that already holds the write side use it.
// On false, out is not touched.
bool MapReader::Find(uint32_t handle, TranslationInfo*& out) const {
  TranslationInfo* const* found = mEntries->Find(handle);
  if (!found) return false;
  out = *found;
  return true;
}

bool MapReader::Contains(uint32_t handle) const {
  return mEntries->Contains(handle);
}

uint32_t MapReader::Count() const {
  return mEntries->Count();
}

// The base is constructed before mEntries, so it may only store this address and not read through
// it yet.
TranslationMap::TranslationMap() : MapReader(&mEntries) {}

TranslationMap::~TranslationMap() {
  Win32::ReadWriteLock::ReadAcquire read(mEntriesLock);
  mEntries.ForEach([](uint32_t, TranslationInfo* entry) { delete entry; });
}

bool TranslationMap::Find(uint32_t handle, TranslationInfo*& out) const {
  Win32::ReadWriteLock::ReadAcquire read(mEntriesLock);
  return MapReader::Find(handle, out);
}

bool TranslationMap::Contains(uint32_t handle) const {
  Win32::ReadWriteLock::ReadAcquire read(mEntriesLock);
  return MapReader::Contains(handle);
}

uint32_t TranslationMap::Count() const {
  Win32::ReadWriteLock::ReadAcquire read(mEntriesLock);
  return MapReader::Count();
}

void TranslationMap::SetTraceName(const ZRString& translatorName) {
  mTraceName =
      translatorName.IsEmpty() ? ZRString("TranslationMap") : translatorName + " TranslationMap";
}

void TranslationMap::Trace(const ZRString& text) {
  if (!EnableTracing) return;
  // The channel is created by the first traced line, so a name set after that no longer reaches
  // it.
  if (!mMapTrace) {
    mMapTrace = std::make_unique<Diagnostic::Trace>(mTraceName);
    mMapTrace->SetEnabled(true);
  }
  mMapTrace->Write(ZRString(), text);
}

void TranslationMap::TraceCount(const ZRString& text, int64_t n) {
  // Tested here as well as in Trace, so that no text is put together while tracing is off.
  if (EnableTracing) Trace(text + ZRString(std::to_string(n)));
}

bool TranslationMap::Prepare(const TranslationTree* tree) {
  std::lock_guard<std::mutex> hold(mPrepareLock);
  // The remembered identity starts at 0, so a tree needs a non-zero identity to count as new.
  // Without a tree only the one-time initialization can happen.
  const bool newTree = tree && tree->Identity() != mPreparedTreeIdentity;
  // Decided under mPrepareLock: a second thread with the same tree waits for the first, then finds
  // the work done and returns false.
  if (mPrepared && !newTree) return false;
  Trace("Preparing map.");
  Win32::ReadWriteLock::WriteAcquire write(mEntriesLock);
  Initialize();
  if (tree) UpdateTreeReferences(*tree);
  Trace("Finished preparing map.");
  return true;
}

void TranslationMap::Initialize() {
  if (mPrepared) return;
  Trace("Initializing map.");
  MarkControlHandles();
  mPrepared = true;
}

void TranslationMap::MarkSetupRegister(uint32_t handle) {
  // Handles that have no entry in this map are passed over, so callers need not check them first.
  if (TranslationInfo* const* entry = mEntries.Find(handle)) (*entry)->SetupReg = true;
}

void TranslationMap::MarkControlHandles() {
  if (!AutoCacheControlHandles) return;
  Trace("Marking control handles as setup registers.");
  Win32::ReadWriteLock::ReadAcquire read(mEntriesLock);
  int64_t labels = 0, values = 0, dynamic = 0;
  // Handles are gathered during the walk and looked up after it, so the dictionary is not searched
  // while it is being visited.
  std::vector<uint32_t> marks;
  mEntries.ForEach([&](uint32_t, TranslationInfo* entry) {
    if (entry->ConfigLabelHandle != 0) {
      marks.push_back(entry->ConfigLabelHandle);
      ++labels;
    }
    if (entry->ConfigValueHandle != 0) {
      marks.push_back(entry->ConfigValueHandle);
      ++values;
    }
    if (entry->DynamicLabel && entry->DynamicLabel->IsActive()) {
      marks.push_back(entry->DynamicLabel->EnumOrdinalHandle());
      marks.push_back(entry->DynamicLabel->DeviceLabelHandle());
      ++dynamic;
    }
  });
  for (uint32_t handle : marks) MarkSetupRegister(handle);
  TraceCount("Config label handle references: ", labels);
  TraceCount("Config value handle references: ", values);
  TraceCount("Active dynamic labels: ", dynamic);
  for (const auto& [name, list] : ConfigLabelInfos) {
    if (list->VYRHandle() != 0) MarkSetupRegister(list->VYRHandle());
  }
  TraceCount("Named config label count: ", static_cast<int64_t>(ConfigLabelInfos.size()));
  ExclusionList.ForEach([this](uint32_t, uint32_t configHandle) {
    if (configHandle != 0) MarkSetupRegister(configHandle);
  });
  TraceCount("Handle exclusion count: ", ExclusionList.Count());
}

void TranslationMap::UpdateTreeReferences(const TranslationTree& tree) {
  if (tree.Identity() == mPreparedTreeIdentity) return;
  Trace("Updating tree references.");
  AddTreeHandlesToExclusionList(tree);
  // Stored last: if the expansion throws, the identity stays the old one and the next Prepare with
  // this tree tries again.
  mPreparedTreeIdentity = tree.Identity();
}

void TranslationMap::AddTreeHandlesToExclusionList(const TranslationTree& tree) {
  Trace("Adding tree handles to exclusion list.");
  // Built aside and assigned at the end, so an unknown handle that throws leaves the previous
  // table in use.
  Uint32Dictionary<uint32_t> table(11);
  // A module excludes the setup and output registers it owns, and theirs in turn. A handle
  // already excluded is not followed again, so a tree whose objects own each other ends.
  auto exclude = [&](auto& self, uint32_t handle, uint32_t owner, uint32_t configHandle) -> void {
    VYRObj* object = tree.Find(handle);
    // A register that a module lists but does not own is skipped, as is one that the tree lacks.
    // The outer call passes the object's own parent, so listed handles pass this test.
    if (!object || object->ParentHandle() != owner) return;
    // The first insertion also decides the configuration handle: a register reached through its
    // module keeps the module's, even if its own item comes later.
    if (!table.Insert(handle, configHandle)) return;
    if (const auto* module = dynamic_cast<const ModuleObj*>(object)) {
      for (const HandleList* list : {module->Setups(), module->Outputs()}) {
        if (!list) continue;
        for (uint32_t h : *list) self(self, h, handle, configHandle);
      }
    }
  };
  std::vector<std::pair<uint32_t, uint32_t>> items;
  ExclusionList.ForEach([&](uint32_t h, uint32_t c) { items.emplace_back(h, c); });
  for (const auto& [handle, configHandle] : items) {
    VYRObj* object = tree.Find(handle);
    if (!object) {
      // Only handles listed in ExclusionList must exist in the tree.
      throw ZRXmsg(ZRString("Unknown handle ") + Signed(handle) +
                   " present in HandleExclusionList.");
    }
    exclude(exclude, handle, object->ParentHandle(), configHandle);
  }
  table.Rehash(ExclusionBuckets(table.Count()));
  mExclusionTable = table;
  // The release store follows the finished table and pairs with the acquire load in ExcludedCount.
  // Reading the table itself still needs the read lock.
  mExcludedCount.store(mExclusionTable.Count(), std::memory_order_release);
  TraceCount("Added tree handles: ", mExclusionTable.Count());
}

// Brings over lists, entries and address ranges only; single settings such as the update rates,
// Type and MaxRequestRegisters stay those of this map.
void TranslationMap::Merge(const TranslationMap& other, const ZRString& source) {
  for (const auto& [name, list] : other.EnumInfos) {
    // The list itself is shared by both maps, not copied.
    if (!EnumInfos.emplace(name, list).second) {
      throw ZRXmsg(ZRString("Duplicate EnumInfo entry: ") + name + " in " + source);
    }
  }
  for (const auto& [name, list] : other.ConfigLabelInfos) {
    if (!ConfigLabelInfos.emplace(name, list).second) {
      throw ZRXmsg(ZRString("Duplicate ConfigLabelInfo entry: ") + name + " in " + source);
    }
  }
  {
    Win32::ReadWriteLock::ReadAcquire read(other.mEntriesLock);
    std::vector<TranslationInfo*> theirs;
    other.mEntries.ForEach([&](uint32_t, TranslationInfo* entry) { theirs.push_back(entry); });
    for (const TranslationInfo* entry : theirs) {
      // Goes to the dictionary directly, since the caller holds this map's write lock and the
      // public Contains would ask for the read lock.
      if (mEntries.Contains(entry->VYRHandle)) {
        throw ZRXmsg(ZRString("Found duplicate handle (") + Signed(entry->VYRHandle) + ") in " +
                     source);
      }
      // Each map deletes its own entries, so this one needs a copy. The copy is a plain
      // TranslationInfo: a field added to a derived entry class would be lost here.
      mEntries.Insert(entry->VYRHandle, new TranslationInfo(*entry));
    }
  }
  for (uint32_t handle : other.CalcInfoHandles) {
    // A repeated handle is dropped quietly here, unlike the duplicates above, which throw.
    if (std::find(CalcInfoHandles.begin(), CalcInfoHandles.end(), handle) ==
        CalcInfoHandles.end()) {
      CalcInfoHandles.push_back(handle);
    }
  }
  AppendUnlessFirstTaken(TransactionConfig->DatasetAddressBlock,
                         other.TransactionConfig->DatasetAddressBlock);
  AppendUnlessFirstTaken(TransactionConfig->InvalidAddressRange,
                         other.TransactionConfig->InvalidAddressRange);
  std::vector<std::pair<uint32_t, uint32_t>> exclusions;
  other.ExclusionList.ForEach([&](uint32_t h, uint32_t c) { exclusions.emplace_back(h, c); });
  for (const auto& [handle, configHandle] : exclusions) {
    if (!ExclusionList.Insert(handle, configHandle)) {
      throw ZRXmsg(ZRString("Invalid configuration for HandleExclusionList: duplicate entry for ") +
                   Signed(handle) + " in " + source);
    }
  }
}

// The caller holds the entries' read lock and mAddressLock. When two entries share an address and
// one has a ConfigValueHandle, the count is 1 and the index keeps the handle visited last; an
// address without such entries has no count at all.
void TranslationMap::BuildAddressDictionaries() const {
  auto index = RefPtr<AddressDictionary>(new AddressDictionary);
  auto counts = RefPtr<AddressDictionary>(new AddressDictionary);
  mEntries.ForEach([&](uint32_t, const TranslationInfo* entry) {
    if (entry->ConfigValueHandle != 0 || mExclusionTable.Contains(entry->VYRHandle)) {
      ++(*counts.Get())[entry->ModbusAddress];
    }
    (*index.Get())[entry->ModbusAddress] = entry->VYRHandle;
  });
  // Both members are set only after the walk, so a failure during it leaves them empty and the
  // next call builds again.
  mConfigurableAddressCounts = counts;
  mAddressIndex = index;
}

RefPtr<AddressDictionary> TranslationMap::GetAddressIndex() const {
  Win32::ReadWriteLock::ReadAcquire read(mEntriesLock);
  std::lock_guard<std::mutex> hold(mAddressLock);
  // Built once and then kept: later entries or a new exclusion table do not change the result, so
  // the first call belongs after Prepare. The returned reference outlives both locks.
  if (!mAddressIndex.Get()) BuildAddressDictionaries();
  return mAddressIndex;
}

RefPtr<AddressDictionary> TranslationMap::GetConfigurableAddressCounts() const {
  Win32::ReadWriteLock::ReadAcquire read(mEntriesLock);
  std::lock_guard<std::mutex> hold(mAddressLock);
  // Testing the index is enough, because both dictionaries are set together.
  if (!mAddressIndex.Get()) BuildAddressDictionaries();
  return mConfigurableAddressCounts;
}

TranslationMapWriter::TranslationMapWriter(const IRefPtr<TranslationMap>& map)
    : MapReader(&map->mEntries), mMap(map), mWrite(map->mEntriesLock) {}

TranslationMapWriter::~TranslationMapWriter() = default;

bool TranslationMapWriter::Insert(std::unique_ptr<TranslationInfo> entry) {
  if (!entry || mMap->mEntries.Contains(entry->VYRHandle)) return false;
  // Read before release(), which empties entry; as arguments of one call, the two would have no
  // fixed order.
  const uint32_t handle = entry->VYRHandle;
  mMap->mEntries.Insert(handle, entry.release());
  return true;
}

bool TranslationMapWriter::AddExclusion(uint32_t handle, uint32_t configHandle) {
  // Adds to the listed exclusions only; the expanded table takes it up when Prepare next sees a
  // tree of a new identity.
  return mMap->ExclusionList.Insert(handle, configHandle);
}
