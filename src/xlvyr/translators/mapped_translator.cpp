#include "xlvyr/translators/mapped_translator.h"

#include <locale>
#include <mutex>
#include <sstream>

#include "tools/clock.h"
#include "tools/format.h"
#include "tools/per_thread_memo.h"
#include "tools/syslog.h"
#include "tools/uint32dictionary.h"
#include "tools/zrxmsg.h"
#include "xl/dll_main.h"
#include "xlvyr/device/cache_builder.h"
#include "xlvyr/translators/mapped_trace.h"

namespace XLVYR {

namespace {

// What the device set-up remembers between requests about the device's modules. Read and
// written under the device's setup lock.
struct ModuleSetupState {
  bool built = false;     // the current cache runs the map's modules
  TickStamp lastAttempt;  // of a failed build
  bool failureLogged = false;
};

ModuleSetupState& ModuleSetupOf(uint32_t deviceId) {
  struct Tag {};
  // States are never removed: a thread that found one keeps its address.
  return *PerThreadMemo<Tag, ModuleSetupState>::Get(deviceId, [](uint32_t id) {
    static std::mutex* lock = new std::mutex;
    static auto* states = new Uint32Dictionary<ModuleSetupState*>(11, true);
    std::lock_guard<std::mutex> hold(*lock);
    ModuleSetupState** found = states->Find(id);
    if (found) return *found;
    auto* state = new ModuleSetupState;
    states->Insert(id, state);
    return state;
  });
}

uint32_t BucketsFor(uint32_t n) {
  if (n > 2000) return 601;
  if (n > 1000) return 433;
  if (n > 500) return 211;
  if (n > 400) return 163;
  if (n > 300) return 131;
  if (n > 200) return 103;
  if (n > 150) return 73;
  if (n > 100) return 53;
  if (n > 50) return 31;
  if (n > 20) return 23;
  return 11;
}

int64_t NowSeconds() {
  return static_cast<int64_t>(NowUnixSeconds());
}

constexpr const char* kModuleBuildFailed =
    "Invalid translation map or tree file. Create module or sequencer failed.";

}  // namespace

MappedTranslator::MappedTranslator(uint32_t deviceId)
    : mDeviceId(deviceId), mDevice(GetDeviceInfo(deviceId)) {
  mRequested.reserve(11);
}

MappedTranslator::~MappedTranslator() = default;

Diagnostic::Trace& MappedTranslator::TraceChannel() {
  return MappedTraceChannel();
}

Diagnostic::Trace& MappedTranslator::GetTrace() {
  return TraceChannel();
}

void MappedTranslator::Trace(const ZRString& text) {
  Diagnostic::Trace& channel = TraceChannel();
  if (!channel.Enabled()) return;
  channel.Write(ZRString(),
                ZRString("[Device:") + LongToString(static_cast<int32_t>(mDeviceId)) + "] " + text);
}

void MappedTranslator::BeginTransaction(XL::Transaction& main) {
  RefreshDeviceState();
  mRequested.clear();
  mWriteTargets.clear();
  VYRProgramTranslator::BeginTransaction(main);
}

void MappedTranslator::RefreshDeviceState() {
  // One set-up at a time per device: two requests that find the same new files build once,
  // and every request takes a view of the device that one set-up completed.
  std::lock_guard<std::recursive_mutex> hold(mDevice->SetupLock());
  const bool mapChanged = UpdateMapAndTree();
  BuildDeviceModules(mapChanged);
  DeviceInfo::Snapshot view = mDevice->GetAll();
  mTree = view.Tree;
  mMap = view.Map;
  mCache = view.Cache;
}

bool MappedTranslator::UpdateMapAndTree() {
  IRefPtr<TranslationTree> tree;
  LoadTree(tree, mDeviceId);
  if (!tree) throw ZRXmsg("Tree missing");
  IRefPtr<TranslationMap> map;
  LoadMap(map, mDeviceId);
  if (!map) throw ZRXmsg("Translation map missing");
  const DeviceInfo::Snapshot current = mDevice->GetAll();
  const bool treeChanged = tree.Get() != current.Tree.Get();
  const bool mapChanged = map.Get() != current.Map.Get();
  if (mapChanged) {
    TraceChannel().SetEnabled(map->EnableTracing);
    ZRString name;
    GetTranslatorName(name);
    map->SetTraceName(name);
  }
  if (treeChanged || mapChanged) {
    Trace("Updating map and tree information.");
    map->Prepare(tree.Get());
    mDevice->SetTree(tree);
    mDevice->SetMap(map);
    mDevice->SetChangeTime(NowSeconds());
  }
  return mapChanged;
}

IRefPtr<Cache> MappedTranslator::BuildCache() {
  IRefPtr<TranslationTree> tree = mDevice->GetTree();
  IRefPtr<TranslationMap> map = mDevice->GetMap();
  IRefPtr<Cache> cache = CreateCache(tree, map);
  uint32_t n = 0;
  {
    std::lock_guard<CountingRecursiveLock> hold(cache->Lock);
    cache->Tree = tree;
    GetTranslatorName(cache->TranslatorName);
    cache->DeviceId = mDeviceId;
    n = cache->Count();
  }
  Trace(ZRString("Initialized cache with ") + ULongToString(n) + " items.");
  return cache;
}

void MappedTranslator::BuildDeviceModules(bool mapChanged) {
  ModuleSetupState& state = ModuleSetupOf(mDeviceId);
  if (mapChanged) state = ModuleSetupState();
  if (state.built) return;
  const uint64_t now = NowMonotonicMs();
  // A failed build is tried again, at most once a second, until it succeeds; meanwhile the
  // device's reads are answered from a cache without modules.
  if (!mapChanged && state.lastAttempt.Within(now, kModuleRetryMs)) return;
  IRefPtr<TranslationTree> tree = mDevice->GetTree();
  IRefPtr<TranslationMap> map = mDevice->GetMap();
  IRefPtr<Cache> cache = BuildCache();
  bool built = false;
  ZRString failure = kModuleBuildFailed;
  try {
    built = BuildModules(cache, map, tree);
  } catch (const ZRXmsg& e) {
    failure = ZRString(kModuleBuildFailed) + " " + e.Message();
  }
  if (!built) {
    state.lastAttempt = TickStamp::At(now);
    if (!state.failureLogged) {
      state.failureLogged = true;
      WriteSystemLog(SLMessage::Logged("%s", failure.Data()), 191, XL::GetOwnDllName(), 100,
                     "Unknown", "");
    }
    Trace(failure);
    // A failed build leaves entries of modules that no longer exist: the device goes on with a
    // clean cache, and keeps the one it has while it retries.
    if (!mapChanged && mDevice->GetCache()) return;
    cache = BuildCache();
  } else {
    state.built = true;
    state.failureLogged = false;
  }
  uint32_t n = 0;
  uint32_t buckets = 0;
  {
    std::lock_guard<CountingRecursiveLock> hold(cache->Lock);
    n = cache->Count();
    buckets = BucketsFor(n);
    cache->Rehash(buckets);
  }
  mDevice->SetCache(cache);
  Trace(ZRString("Cache size[") + ULongToString(n) + "] buckets[" + ULongToString(buckets) + "]");
}

void MappedTranslator::GetTree(IRefPtr<TranslationTree>& out) {
  out = mTree;
}

void MappedTranslator::GetMap(IRefPtr<TranslationMap>& out) {
  out = mMap;
}

uint32_t MappedTranslator::GetDeviceId() {
  return mDeviceId;
}

// Both look-ups read without the holders' locks: a published tree never changes, and a map's
// entries are fixed once it is prepared, which the device set-up did before this request took
// it. The map's lock still guards what a later preparation rebuilds (the exclusion table).
const TranslationInfo* MappedTranslator::FindEntry(uint32_t handle) const {
  TranslationInfo* entry = nullptr;
  if (!mMap || !mMap->MapReader::Find(handle, entry)) return nullptr;
  return entry;
}

VYRObj* MappedTranslator::FindTreeObject(uint32_t handle) {
  VYRObj* object = nullptr;
  if (!mTree || !mTree->TreeReader::Find(handle, object)) return nullptr;
  return object;
}

void MappedTranslator::AcceptSubResponse(XL::Request* request, XL::Response* response) {
  if (!request || !response) return;
  ProcessDeviceResponse(*request, *response);
  if (response->Status() != XL::ResponseOkay) {
    if (BlockingStatus() == XL::ResponseOkay) SetBlockingStatus(response->Status());
    return;
  }
  if (IsSetupWriteRequest(*request)) mDevice->SetChangeTime(NowSeconds());
  mAnswered = true;  // the last-answer tick is stamped once the sub-transaction is distributed
  const auto target = mWriteTargets.find(request);
  if (target != mWriteTargets.end()) {
    const uint32_t handle = target->second.second;
    mWriteTargets.erase(target);
    if (IsWriteAcknowledged(*response)) MarkWritten(handle);
  }
}

void MappedTranslator::MarkWritten(uint32_t handle) {
  if (!mCache) return;
  std::lock_guard<CountingRecursiveLock> hold(mCache->Lock);
  CacheValue* entry = mCache->Find(handle);
  if (!entry) return;
  // The meter holds a new value: the next read asks it instead of answering the old one.
  entry->Tick = TickStamp();
  if (entry->Has(CacheFlagSetup)) mDevice->SetChangeTime(NowSeconds());
}

void MappedTranslator::DistributeSubResponses(XL::Transaction& sub, XL::Transaction& main) {
  mAnswered = false;
  XL::Translator::DistributeSubResponses(sub, main);
  if (mAnswered) mDevice->SetLastAnswerTick(TickStamp::Now());
  if (!mCache) return;
  std::vector<uint32_t> requested;
  {
    std::lock_guard<CountingRecursiveLock> hold(mCache->Lock);
    if (!mCache->RefreshPending && mRequested.empty()) return;
    if (mCache->RefreshPending && mCache->RefreshQueue.empty()) {
      mCache->RefreshPending = false;
      mCache->UpdateCycleStatistics();
    }
  }
  requested.swap(mRequested);
  mRequested.reserve(11);
  const double now = UnixTimeNow();
  const TickStamp tick = TickStamp::Now();
  for (uint32_t handle : requested) {
    {
      std::lock_guard<CountingRecursiveLock> hold(mCache->Lock);
      const CacheValue* entry = mCache->Find(handle);
      if (!entry || !entry->Has(CacheFlagPending)) continue;
    }
    RegisteredMemoryBlob arena(4096);
    auto* argument = new (&arena) VoidType(&arena);
    DUQType* value = nullptr;
    try {
      value = InvokeOnDevice(handle, 21, argument);
    } catch (const MappedVYRException& e) {
      value = e.Text().IsEmpty() ? new (&arena) ExceptionType(&arena, e.Code(), *argument)
                                 : new (&arena)
                                       ExceptionType(&arena, e.Code(), *argument, e.Text().View());
    } catch (const Except_type& code) {
      value = new (&arena) ExceptionType(&arena, static_cast<uint32_t>(code), *argument);
    }
    if (value) StoreAnswer(handle, *value, now, tick);
  }
}

void MappedTranslator::StoreAnswer(uint32_t handle, const DUQType& value, double time,
                                   TickStamp tick) {
  // Copied before and the previous copy destroyed after the lock: the device's other requests
  // wait only for the exchange of the two.
  Cache::ValueCopy copy = Cache::CopyValue(value);
  std::unique_ptr<MemoryBlob> previous;
  std::lock_guard<CountingRecursiveLock> hold(mCache->Lock);
  CacheValue* entry = mCache->Find(handle);
  if (!entry) return;
  if (entry->Has(CacheFlagSetup) && (!entry->Value || entry->Value->notEqual(value))) {
    mDevice->SetChangeTime(static_cast<int64_t>(time));
  }
  previous = mCache->StoreCopy(*entry, std::move(copy), time, tick);
}

bool ReadLeadingNumber(std::string_view text, double& out) {
  std::istringstream in{std::string(text)};
  in.imbue(std::locale::classic());
  double v = 0.0;
  if (!(in >> v)) return false;
  out = v;
  return true;
}

ZRString FormatGeneralNumber(double value) {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << value;
  return ZRString(out.str());
}

}  // namespace XLVYR
