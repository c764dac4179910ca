/*
 * Keeps the events of a log in memory and saves them, together with the auxiliary values, as one
 * XML tree. Append and the restore both store through StoreEvent, which copies the event into the
 * current arena and updates mByTime, where Append looks for duplicates. mRing, mArenaOf and
 * mByTime describe the same elements and must change together. A restore that fails goes back to
 * an empty ring and the earlier next number.
 */
#include "xlvyr/logs/evt_rec.h"

#include <cmath>
#include <sstream>

#include "platform/atomic_file.h"
#include "vyr/tree/domhelpers.h"
#include "vyr/tree/xmltree_writer.h"
#include "vyr/typescpp/duqparse.h"
#include "vyr/typescpp/duqtypes.h"

namespace XLVYR {

namespace {
constexpr const char* kSaveCall = "outDomDoc->save(CComVariant((mFileName).c_str()))";
}

EventLogRecorder::EventLogRecorder(const ZRString& translatorName, int32_t deviceId,
                                   const ModuleObj& module, const RegisterObj& logRegister,
                                   const TreeReader& tree, uint32_t nextRecordNumber,
                                   const ZRString& logDirectory)
    : BufRecorder(translatorName, deviceId, module, logRegister, tree, nextRecordNumber,
                  logDirectory),
      mFileName(GetDataFileName()),
      mValueArena(std::make_shared<RegisteredMemoryBlob>(kArenaSize)),
      mArenaOf(mRing.size()) {}

void EventLogRecorder::StoreEvent(uint32_t i, const DUQType& value, double time) {
  // The copy is made before the element changes, so a failure here leaves the old event in place.
  // Assigning mArenaOf further down may free the old arena, which is why e.Value is set to the new
  // copy before that.
  DUQType* copy = value.duplicate(mValueArena.get());
  LogRecord& e = mRing[i];
  // The element's entry moves to the new time (a time that equals no time, NaN, can never make
  // a duplicate nor be found again, so it has none).
  decltype(mByTime)::node_type entry;
  if (e.Value) {
    // Several elements can share one time, so the entry to move is the one that names index i.
    const auto [first, last] = mByTime.equal_range(e.Time);
    for (auto it = first; it != last; ++it) {
      if (it->second == i) {
        entry = mByTime.extract(it);
        break;
      }
    }
  }
  e.Value = copy;
  e.Time = time;
  mArenaOf[i] = mValueArena;
  if (std::isnan(time)) return;
  if (entry) {
    entry.key() = time;
    mByTime.insert(std::move(entry));
  } else {
    mByTime.emplace(time, i);
  }
}

// Giving up the arenas can free memory that Value pointers in the ring refer to, so the ring has
// to be emptied first, as Restore does.
void EventLogRecorder::ForgetEvents() {
  mByTime.clear();
  mArenaOf.assign(mRing.size(), nullptr);
}

void EventLogRecorder::Clear() {
  BufRecorder::Clear();
  ForgetEvents();
}

bool EventLogRecorder::Append(double time, DUQType* value, uint64_t auxValue, uint32_t auxChannel) {
  if (!value || !value->isKind(DUQKind::EventType))
    throw ZRXmsg("Not supported type of record value");
  // A given auxiliary value that HasAuxValue does not find makes the event count as new, even when
  // an equal one is in the ring. Otherwise an equal event at the same time is refused with false,
  // and no record number is used.
  const bool known = auxValue != 0 && auxChannel != 0 && !HasAuxValue(auxValue, auxChannel);
  if (!known) {
    const auto [first, last] = mByTime.equal_range(time);
    for (auto it = first; it != last; ++it) {
      const LogRecord& e = mRing[it->second];
      if (e.Valid && e.Value && e.Value->isKind(DUQKind::EventType) && e.Time == time &&
          e.Value->isEqual(*value))
        return false;
    }
  }
  // At depth 10, record 23 goes to element 3 and replaces record 13.
  const uint32_t i = mNextRecordNumber % mDepth;
  StoreEvent(i, *value, time);
  LogRecord& element = mRing[i];
  element.Saved = false;
  element.Valid = true;
  element.Number = mNextRecordNumber;
  mRecordsDirty = true;
  if (auxValue != 0 && auxChannel != 0) AppendAuxValue(auxValue, auxChannel);
  const uint32_t stored = mNextRecordNumber++;
  // A fresh arena is started after a run of kArenaRenewal numbers. The old one lives on through
  // mArenaOf until its last element is overwritten, so memory is given back as the ring turns.
  if (stored % kArenaRenewal == kArenaRenewal - 1)
    mValueArena = std::make_shared<RegisteredMemoryBlob>(kArenaSize);
  return true;
}

LogRecordType* EventLogRecorder::GetRecord(uint32_t number, MemoryBlob* blob) {
  if (mDepth == 0) return nullptr;
  const LogRecord& e = Element(number);
  if (!e.Valid || e.Number != number || !e.Value) return nullptr;
  auto* values = DUQNew<DUQTypeContainer>(blob);
  // The answer gets its own copy, because the event's arena may be freed once the element is
  // overwritten.
  values->append(e.Value->duplicate(blob));
  return DUQNew<LogRecordType>(blob, DUQNew<UnsignedType>(blob, number),
                               DUQNew<Float64Type>(blob, e.Time), values);
}

ZRString EventLogRecorder::RecordsText(MemoryBlob* scratch) const {
  auto* records = DUQNew<DUQStrucArray<LogRecordType>>(scratch);
  for (uint32_t i = 0; i < mDepth; ++i) {
    // Starts at the element the next record will take, which puts the oldest first: at depth 4
    // with next number 6, the order is records 2, 3, 4, 5. The 64-bit sum does not wrap near the
    // largest number.
    const LogRecord& e = mRing[(uint64_t{mNextRecordNumber} + i) % mDepth];
    if (!e.Valid || !e.Value) continue;
    auto* values = DUQNew<DUQTypeContainer>(scratch);
    values->append(e.Value->duplicate(scratch));
    records->append(DUQNew<LogRecordType>(scratch, DUQNew<UnsignedType>(scratch, e.Number),
                                          DUQNew<Float64Type>(scratch, e.Time), values));
  }
  std::ostringstream out;
  out.precision(16);
  out << *records;
  return ZRString(std::string_view(out.str()));
}

void EventLogRecorder::Save() {
  if (!mFullRewrite && !mRecordsDirty && !mAuxDirty) return;
  try {
    RegisteredMemoryBlob scratch(kArenaSize);
    const ZRString text = RecordsText(&scratch);
    // The auxiliary registers are filled before the tree for saving is made from the private tree,
    // and cleared again while scratch still exists.
    WriteAuxRegisters(&scratch);
    const std::unique_ptr<ObjList> tree = TreeForSaving(&text);
    ClearAuxRegisterValues();
    ZRLDOMHelpers::Document doc = SaveTreeToXml(*tree);
    if (!doc) ZRLDOMHelpers::CheckHresult(Platform::kHrFail, "evt_rec", 231, kSaveCall);
    const std::string xml = doc->ToXml();
    if (mKeepAsideOnSave) {
      KeepAsideBadFile(mFileName);
      mKeepAsideOnSave = false;
    } else {
      KeepAsideIfNotRegular(mFileName);  // a link or a directory put there since
    }
    std::string reason;
    if (!Platform::WriteFileAtomically(mFileName.Str(), xml.data(), xml.size(), reason) &&
        (!EnsureDirectory(GetDirectory()) ||
         !Platform::WriteFileAtomically(mFileName.Str(), xml.data(), xml.size(), reason)))
      ZRLDOMHelpers::CheckHresult(Platform::kHrFail, "evt_rec", 231, kSaveCall);
    // Cleared only after a successful write, so that after a failure the next save writes
    // everything again.
    mFullRewrite = false;
    mRecordsDirty = false;
    mAuxDirty = false;
  } catch (const Platform::ComError& e) {
    throw ZRXmsg("Could not save recorder cache. Reason: " + ComErrorText(e));
  } catch (const ZRXmsg&) {
    throw;
  } catch (...) {
    throw ZRXmsg("Could not save recorder cache.");
  }
}

bool EventLogRecorder::CollectGeneralRecords(const RegisterObj& logRegister) {
  RegisteredMemoryBlob scratch(kArenaSize);
  return CollectRecords(logRegister.GetValueIfSet(&scratch));
}

bool EventLogRecorder::CollectRecords(const DUQType* value) {
  // A value of another kind means that the cache does not fit, and Restore goes on without it; a
  // wrong item inside the list raises.
  if (!value || !value->isKind(DUQStrucArray<LogRecordType>::kKind)) return false;
  const auto* records = static_cast<const DUQStrucArrayBase*>(value);
  for (DUQType* item : *records->container()) {
    if (!item || !item->isKind(DUQKind::LogRecordType))
      throw ZRXmsg("Log buffer file is corrupted. EventLogRecorder::CollectGeneralRecords");
    const auto* record = static_cast<const LogRecordType*>(item);
    const DUQTypeContainer* values = record->valuesField();
    if (!values || values->count() == 0 || !values->at(0)) continue;
    const uint32_t number = record->recordNumber();
    // No writer stores this number; the one after it would be 0 again, handed out twice.
    if (number == kEmptyNumber)
      throw ZRXmsg(
          "Invalid record number in the log buffer file. "
          "EventLogRecorder::CollectGeneralRecords");
    const uint32_t i = number % mDepth;
    StoreEvent(i, *values->at(0), record->timeField() ? record->timeField()->asFloat64() : 0.0);
    LogRecord& e = mRing[i];
    e.Saved = true;
    e.Valid = true;
    e.Releasable = true;
    e.Number = number;
    e.Object = nullptr;
    RaiseNextRecordNumber(number);
  }
  return true;
}

bool EventLogRecorder::Restore() {
  if (mDepth == 0) return false;
  ResetRing();
  ForgetEvents();
  RemoveStaleTemporaryFile(mFileName);
  if (StateOfLogFile(mFileName) == LogFileState::Missing) return false;  // no cache yet
  // Records collected before an error may already have raised the next number; the failure path
  // puts this one back.
  const uint32_t positionNumber = mNextRecordNumber;
  try {
    bool missing = false;
    std::unique_ptr<ObjList> list = LoadLogTreeFile(mFileName, missing);
    if (list) {
      const TreeReader cached{RefPtr<ObjList>(list.release())};
      const RegisterObj* reg = CheckCachedTree(cached, true);
      if (reg && CollectGeneralRecords(*reg)) {
        RestoreAuxFromTree(cached);
        return true;
      }
    }
  } catch (...) {
    // Falls through: the cache is not used.
  }
  ResetRing();
  ForgetEvents();
  mNextRecordNumber = positionNumber;
  // A cache that exists but does not fit is kept, never silently overwritten.
  mKeepAsideOnSave = true;
  return false;
}

}  // namespace XLVYR
