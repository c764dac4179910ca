// Statement preparation and cache refresh of the mapped translator: which statements need the
// device, the reads of the registers they refer to, the refresh cycles of the value cache and
// the poll of a device that has been silent.
#include <mutex>
#include <string>

#include "tools/clock.h"
#include "tools/format.h"
#include "tools/zrxmsg.h"
#include "vyr/tree/classtables.h"
#include "vyr/tree/vyrobj.h"
#include "xlvyr/translators/mapped_translator.h"

namespace XLVYR {

namespace {

// The methods that InvokeFromCache answers from the entry itself: its time, its value and its age.
// Only for these can a fresh entry spare the device read.
bool IsReadMethod(uint32_t methodId) {
  return methodId == 20 || methodId == 21 || methodId == 23;
}

// Registers that refer to each other through their scaling constants must not send the
// preparation round in circles.
constexpr int kMaxReferenceDepth = 8;

}  // namespace

bool MappedTranslator::PrepareExecution(XL::Transaction& main, IRefPtr<XL::Transaction>& sub) {
  return ScheduleCacheRefresh(main, sub);
}

// Drops only a direct repetition: 5, 5, 7, 5 is kept as 5, 7, 5. That covers a refreshed handle,
// which PrepareStatement and then ScheduleCacheRefresh both add.
void MappedTranslator::AddRequested(uint32_t handle) {
  if (mRequested.empty() || mRequested.back() != handle) mRequested.push_back(handle);
}

// True means that preparation of the statement is finished, which includes handles that need
// nothing from the device. False means that it must be prepared again later, for example once the
// registers it refers to have been read.
bool MappedTranslator::PrepareStatement(uint32_t handle, uint32_t methodId, DUQType* argument,
                                        XL::Transaction& main, IRefPtr<XL::Transaction>& sub) {
  const VYRObj* object = FindTreeObject(handle);
  if (!object) return true;
  const TranslationInfo* entry = FindEntry(handle);
  if (!entry) return true;
  if (methodId == 3 && entry->DynamicLabel && entry->DynamicLabel->IsActive()) {
    return PrepareDynamicLabel(*entry->DynamicLabel, argument, main, sub);
  }
  const bool write = methodId == 22;
  bool cachedEntry = false;
  uint32_t clears = 0;  // of the cache, when this read set the entry's pending flag
  if (mCache) {
    std::lock_guard<CountingRecursiveLock> hold(mCache->Lock);
    if (CacheValue* cached = mCache->Find(handle)) {
      cachedEntry = true;
      // An entry without the automatic flag is not read from the meter, so there is nothing to
      // prepare.
      if (!cached->Has(CacheFlagAuto)) return true;
      // Only reads are answered from a fresh value; a write always goes to the meter.
      if (!write) {
        if (IsReadMethod(methodId) &&
            cached->Has(CacheFlagNoPeriodRefresh | CacheFlagAnswerFromCache) &&
            cached->IsFresh(NowMonotonicMs())) {
          return true;
        }
        cached->Flags |= CacheFlagPending;
        mCache->RefreshPending = true;
        // Remembered to notice, after the preparation below, whether pending flags were cleared
        // while the lock was free.
        clears = mCache->PendingClearCount();
        AddRequested(handle);
      }
    }
  }
  if (methodId == 21) {
    // At eight nested levels the register's own read is left out and reported as done, which ends
    // a chain such as A scaled by B and B scaled by A.
    if (mReferenceDepth >= kMaxReferenceDepth) return true;
    ++mReferenceDepth;
    bool ready = true;
    try {
      for (uint32_t reference :
           {entry->ScaleHandle, entry->MultiplierHandle, entry->OffsetHandle,
            entry->ModbusMinHandle, entry->ModbusMaxHandle, entry->VYRMinHandle,
            entry->VYRMaxHandle, entry->ConfigValueHandle, entry->ConfigLabelHandle}) {
        // The call stands before "&& ready" so that it runs even after an earlier reference was
        // not ready. In the other order the remaining references would be skipped and need further
        // rounds.
        if (reference != 0) ready = PrepareReference(reference, 21, nullptr, main, sub) && ready;
      }
    } catch (...) {
      // The depth is a member and outlives this call; without this step each exception would use
      // up one level for good.
      --mReferenceDepth;
      throw;
    }
    --mReferenceDepth;
    if (!ready) {
      // Closes the sub-transaction with the reference reads in it, so that their values are there
      // before this register is asked for.
      if (sub) sub->SetComplete(true);
      return false;
    }
  }
  // The state before the preparation, from which RecordWrites tells the requests added by this
  // statement. Holding a reference keeps the old transaction alive, so its address cannot be
  // reused by a new one and confuse the comparison.
  const IRefPtr<XL::Transaction> before = sub;
  const size_t countBefore = sub ? sub->RequestCount() : 0;
  const bool done = PrepareMappedStatement(*entry, *object, methodId, argument, main, sub);
  // Done before the test of the result, so that writes added by an unfinished preparation are
  // recorded too.
  if (write) RecordWrites(handle, before.Get(), countBefore, sub.Get());
  if (!done) return false;
  // Entries are never removed from a cache, so a handle without one still has none. The flag
  // set above needs setting again only when something may have taken it off since.
  if (!write && cachedEntry && mCache->PendingClearCount() != clears) {
    std::lock_guard<CountingRecursiveLock> hold(mCache->Lock);
    if (CacheValue* cached = mCache->Find(handle)) cached->Flags |= CacheFlagPending;
  }
  return true;
}

// Links each new write request to the handle it was made for. If the sub-transaction is still the
// same, the scan starts behind the old requests: with 3 before and 5 after, it looks at indexes 3
// and 4. A new sub-transaction is scanned from 0.
void MappedTranslator::RecordWrites(uint32_t handle, XL::Transaction* before, size_t countBefore,
                                    XL::Transaction* after) {
  if (!after) return;
  const size_t first = after == before ? countBefore : 0;
  for (size_t i = first; i < after->RequestCount(); ++i) {
    XL::Request* request = after->GetRequest(i);
    if (request && IsWriteRequest(*request)) {
      // The map is keyed by address, and the stored reference keeps the request alive, so the
      // address stays unique while the entry exists.
      mWriteTargets[request] = {IRefPtr<XL::Request>(request), handle};
    }
  }
}

// Prepares a register that another one depends on. A fresh cached value needs no read; otherwise
// the entry is flagged pending whether or not the preparation finished.
bool MappedTranslator::PrepareReference(uint32_t handle, uint32_t methodId, DUQType* argument,
                                        XL::Transaction& main, IRefPtr<XL::Transaction>& sub) {
  if (IsFreshInCache(handle)) return true;
  const bool ready = PrepareStatement(handle, methodId, argument, main, sub);
  if (mCache) {
    std::lock_guard<CountingRecursiveLock> hold(mCache->Lock);
    if (CacheValue* cached = mCache->Find(handle)) cached->Flags |= CacheFlagPending;
  }
  return ready;
}

bool MappedTranslator::IsFreshInCache(uint32_t handle) {
  if (!mCache) return false;
  std::lock_guard<CountingRecursiveLock> hold(mCache->Lock);
  const CacheValue* cached = mCache->Find(handle);
  return cached && cached->IsFresh(NowMonotonicMs());
}

// Asks for the ordinal first and starts on the device label only when the ordinal is ready.
// InvokeDynamicLabel later reads the same two handles.
bool MappedTranslator::PrepareDynamicLabel(const DynamicLabel& label, DUQType*,
                                           XL::Transaction& main, IRefPtr<XL::Transaction>& sub) {
  bool ready = true;
  if (label.ActiveFormat().usesEV || label.InactiveFormat().usesEV) {
    ready = PrepareReference(label.EnumOrdinalHandle(), 21, nullptr, main, sub);
    if (!ready) return false;
  }
  if (label.ActiveFormat().usesDL || label.InactiveFormat().usesDL) {
    ready = PrepareReference(label.DeviceLabelHandle(), 21, nullptr, main, sub);
  }
  return ready;
}

// Fills the sub-transaction with reads of the cached registers that are due. False means that work
// remains: a handle has to be prepared again, or the sub-transaction is full. The queue keeps the
// rest for the next call.
bool MappedTranslator::ScheduleCacheRefresh(XL::Transaction& main, IRefPtr<XL::Transaction>& sub) {
  if (!mCache) return true;
  // Requests already waiting go out first; the refresh gets its turn at a later call.
  if (sub && sub->RequestCount() > 0) {
    sub->SetComplete(true);
    return true;
  }
  // One reading of the clock serves the whole call, so the due tests and the new deadlines agree
  // however long the preparation takes.
  const uint64_t now = NowMonotonicMs();
  {
    std::lock_guard<CountingRecursiveLock> hold(mCache->Lock);
    const bool lowDue = mCache->LowSpeedDeadline.Passed(now);
    const bool highDue = mCache->HighSpeedDeadline.Passed(now);
    // The scan runs only when the last cycle's queue has been worked off; the queue carries a
    // cycle across sub-transactions and requests.
    if (mCache->RefreshQueue.empty()) {
      for (uint32_t handle : mCache->Order) {
        CacheValue* cached = mCache->Find(handle);
        if (!cached) {
          throw ZRXmsg(ZRString("Cache error for device ") +
                       LongToString(static_cast<int32_t>(mDeviceId)) + ". " +
                       "Cache order container references a handle has no cache value: " +
                       ULongToString(handle));
        }
        if (!cached->Has(CacheFlagAuto)) continue;
        // Due is an entry without a value, one whose speed class has reached its deadline, or one
        // gone stale unless periodic refresh is switched off for it. High-speed entries must also
        // be in use to follow their deadline.
        const bool due = !cached->Value || (lowDue && cached->Has(CacheFlagLowSpeed)) ||
                         (highDue && cached->Has(CacheFlagHighSpeed) && cached->UseCount != 0) ||
                         (!cached->IsFresh(now) && !cached->Has(CacheFlagNoPeriodRefresh));
        if (!due) continue;
        cached->Flags |= CacheFlagPending;
        mCache->RefreshPending = true;
        mCache->RefreshQueue.push_back(handle);
      }
    }
    // Nothing due: the cycle ends in this hold of the lock.
    if (mCache->RefreshQueue.empty()) {
      EndRefreshCycles(now);
      return true;
    }
  }
  for (;;) {
    uint32_t handle = 0;
    {
      // Taken off the queue before it is prepared, so that of two requests of the device only
      // one asks the meter for it.
      std::lock_guard<CountingRecursiveLock> hold(mCache->Lock);
      if (mCache->RefreshQueue.empty()) break;
      handle = mCache->RefreshQueue.front();
      mCache->RefreshQueue.erase(mCache->RefreshQueue.begin());
    }
    // The lock is free during this call. An unfinished handle goes back to the front of the queue,
    // so the next call resumes with it and keeps the order.
    if (!PrepareStatement(handle, 21, nullptr, main, sub)) {
      std::lock_guard<CountingRecursiveLock> hold(mCache->Lock);
      mCache->RefreshQueue.insert(mCache->RefreshQueue.begin(), handle);
      return false;
    }
    AddRequested(handle);
    // This handle is done and stays off the queue; only the ones behind it wait for the next
    // sub-transaction.
    if (sub && sub->IsComplete()) return false;
  }
  std::lock_guard<CountingRecursiveLock> hold(mCache->Lock);
  EndRefreshCycles(now);
  return true;
}

// The caller must hold the cache lock. New deadlines count from now and not from the old deadline:
// at 100000 with a rate of 60000 the next is 160000, so missed periods are not made up. Without a
// map the rate is 0.
void MappedTranslator::EndRefreshCycles(uint64_t now) {
  if (mCache->LowSpeedDeadline.Passed(now)) {
    mCache->LowSpeedDeadline = TickStamp::At(now + (mMap ? mMap->LowSpeedUpdateRate : 0));
    mCache->LowSpeedCycleDone = true;
  }
  if (mCache->HighSpeedDeadline.Passed(now)) {
    mCache->HighSpeedDeadline = TickStamp::At(now + (mMap ? mMap->HighSpeedUpdateRate : 0));
    mCache->HighSpeedCycleDone = true;
  }
}

void MappedTranslator::CompleteSubTransaction(XL::Transaction& main,
                                              IRefPtr<XL::Transaction>& sub) {
  // Refreshes only when the request has nothing else to send or to wait for. If that adds nothing
  // either and the device has been silent for longer than kPollAfterMs, a poll is sent.
  if (!sub && !HasPendingResponses()) {
    ScheduleCacheRefresh(main, sub);
    if (!sub && mDevice->LastAnswerTick().ElapsedMs(NowMonotonicMs()) > kPollAfterMs) {
      PollAllMapped(main, sub);
    }
  }
  MarkHandled(nullptr);
}

// One request is enough to hear from the device, so entries are tried only until one of them has
// put a request into the sub-transaction.
void MappedTranslator::PollAllMapped(XL::Transaction& main, IRefPtr<XL::Transaction>& sub) {
  if (!mMap) return;
  bool sent = false;
  mMap->ForEachEntry([&](const TranslationInfo& entry) {
    // The iteration is not broken off from inside; the remaining entries just return here.
    if (sent) return;
    const VYRObj* object = FindTreeObject(entry.VYRHandle);
    if (!object) return;
    // Bypasses PrepareStatement, whose cache test could find the value fresh and send nothing.
    PrepareMappedStatement(entry, *object, 21, nullptr, main, sub);
    sent = sub && sub->RequestCount() > 0;
  });
}

// Makes a text exactly two bytes per register long. With 4 registers "ABC" is filled up with five
// zero bytes, and "ABCDEFGHIJ" is cut to "ABCDEFGH". False means that this is no string write for
// the entry.
bool MappedTranslator::PrepareStringWrite(const DUQType* value, const VYRObj* object,
                                          const TranslationInfo& entry, ZRString& out) {
  if (!value || !object || !IsA(object->ClassId(), 47) || entry.NumberOfRegisters == 0) {
    return false;
  }
  // Checked before the resize below, so a wrong map attribute cannot ask for an oversized buffer.
  if (entry.NumberOfRegisters > kMaxStringRegisters) {
    throw ZRXmsg("Invalid value of NumberOfRegisters map attribute.");
  }
  std::string text = value->asString(0x2000, 3, 1).Str();
  text.resize(size_t{entry.NumberOfRegisters} * 2, '\0');
  out = ZRString::FromBytes(static_cast<uint32_t>(text.size()), text.data());
  return true;
}

}  // namespace XLVYR
