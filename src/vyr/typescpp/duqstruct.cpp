/*
 * Implements the structure values that group a few fields under one key, all linked by pointer
 * inside a single arena. Constructors taking field objects check arena membership, and those for
 * events and alarms also check their handles. Copying builds new fields in the target arena,
 * mostly by duplicating each one and passing it through the checking constructor again. Equality
 * goes field by field after a cast has confirmed the class, and printing mostly runs through one
 * shared helper that deepens the indent.
 */
#include "vyr/typescpp/duqstruct.h"

#include <ostream>
#include <string>

#include "vyr/typescpp/duqprint.h"

namespace {

// Spelled out as ASCII ranges, so the answer does not depend on the locale as isalnum would.
bool IsNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// A node name that the text form can carry after an at sign: word, point, word.
bool IsNodeName(std::string_view name) {
  // Splits at the first point. "a.b" passes, ".b" and "a." fail here, and "a.b.c" fails in the
  // loop because its second point is not a name character.
  const size_t dot = name.find('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return false;
  for (size_t i = 0; i < name.size(); ++i)
    if (i != dot && !IsNameChar(name[i])) return false;
  return true;
}

// Compares numeric values, not pointers. Both arguments must be non-null, so callers test optional
// fields first.
bool SameUnsigned(const UnsignedType* a, const UnsignedType* b) {
  return a->asUnsigned() == b->asUnsigned();
}

// Restores a stream's format flags when it goes out of scope.
class FlagsSaver {
 public:
  // Only the format flags are kept; a change to precision or fill would outlive this object.
  explicit FlagsSaver(std::ios_base& s) : mStream(s), mFlags(s.flags()) {}
  ~FlagsSaver() { mStream.flags(mFlags); }
  FlagsSaver(const FlagsSaver&) = delete;
  FlagsSaver& operator=(const FlagsSaver&) = delete;

 private:
  std::ios_base& mStream;
  std::ios_base::fmtflags mFlags;
};

}  // namespace

// Null counts as no handle value, so constructors relying on this test reject a missing handle as
// well as one of the wrong kind.
bool DUQIsHandleValue(const DUQType* value) {
  return value &&
         (value->isKind(DUQKind::UnsignedType) || value->isKind(DUQKind::ExtendedHandleType));
}

void DUQTypeStructure::printFields(std::ostream& os, std::string_view indent,
                                   std::initializer_list<const DUQType*> fields) {
  const std::string child = std::string(indent) + '\t';
  // Pointers are handed on as they are, including null for an absent optional field such as the
  // fourth one of an alarm.
  for (const DUQType* f : fields) PrintField(f, os, child);
  os << indent;
}

// ---- ExtendedHandleType

ExtendedHandleType::ExtendedHandleType(MemoryBlob* blob, UnsignedType* handle, CharArrayBase* name)
    : DUQTypeStructure(blob), mHandle(handle), mName(name) {
  requireSameBlob(handle);
  requireSameBlob(name);
}

// Both members start as null through their initializers in the class, so setHandle takes its
// allocating branch here.
ExtendedHandleType::ExtendedHandleType(MemoryBlob* blob, uint32_t handle, std::string_view name)
    : DUQTypeStructure(blob) {
  setHandle(handle);
  setName(name);
}

ExtendedHandleType::ExtendedHandleType(MemoryBlob* blob, uint32_t handle)
    : DUQTypeStructure(blob), mHandle(DUQNew<UnsignedType>(blob, handle)) {}

// The source may lack a name, in which case DUQDuplicateAs is given null.
ExtendedHandleType::ExtendedHandleType(MemoryBlob* blob, const ExtendedHandleType& other)
    : DUQTypeStructure(blob),
      mHandle(DUQDuplicateAs<UnsignedType>(other.mHandle, blob)),
      mName(DUQDuplicateAs<CharArrayBase>(other.mName, blob)) {}

// Overwrites an existing number in place, so a pointer obtained earlier from handleField() sees
// the new value. Only a missing number is allocated.
void ExtendedHandleType::setHandle(uint32_t handle) {
  if (mHandle)
    mHandle->setValue(handle);
  else
    mHandle = DUQNew<UnsignedType>(blob(), handle);
}

// Links a new array and leaves the former one untouched, so a pointer taken earlier from
// nameField() still shows the old name.
void ExtendedHandleType::setName(std::string_view name) {
  mName = DUQMakeChar08Array(blob(), name, false);
}

void ExtendedHandleType::printOn(std::ostream& os, std::string_view indent) const {
  FlagsSaver saver(os);
  os << indent << '\t';
  os.setf(std::ios_base::hex, std::ios_base::basefield);
  const std::string name = mName ? mName->text() : std::string();
  if (mName && IsNodeName(name)) {
    // The handle-with-node-name token needs a hexadecimal literal, also for handle 0.
    os.unsetf(std::ios_base::showbase);
    os << "0x" << handle() << '@' << name;
    return;
  }
  // Anything else would read back as a plain number or not at all.
  os.setf(std::ios_base::showbase);
  os << "ExtendedHandleType { " << handle();
  // A present but empty name still prints its quotes, which keeps it distinct from an absent one.
  if (mName) {
    os << ' ';
    DUQWriteQuoted(os, name);
  }
  os << " }";
}

DUQType* ExtendedHandleType::duplicate(MemoryBlob* blob) const {
  return DUQNew<ExtendedHandleType>(blob, *this);
}

bool ExtendedHandleType::isEqual(const DUQType& other) const {
  const auto* o = dynamic_cast<const ExtendedHandleType*>(&other);
  if (!o || !SameUnsigned(mHandle, o->mHandle)) return false;
  // Reached with at least one name absent: equal only if both are. An empty name therefore differs
  // from no name.
  if (!mName || !o->mName) return !mName && !o->mName;
  return mName->isEqual(*o->mName);
}

// ---- EventType

EventType::NotAHandle::NotAHandle() : ZRXmsg("Not a handle") {}

EventType::EventType(MemoryBlob* blob, UnsignedType* priority, UnsignedType* secondNumber,
                     DUQType* firstHandle, DUQType* firstValue, DUQType* secondHandle,
                     DUQType* secondValue)
    : DUQTypeStructure(blob),
      mPriority(priority),
      mSecondNumber(secondNumber),
      mFirstHandle(firstHandle),
      mFirstValue(firstValue),
      mSecondHandle(secondHandle),
      mSecondValue(secondValue) {
  // Arena checks come before the handle checks, so an object from another arena that is also no
  // handle value reports FromWrongBlob and not NotAHandle.
  for (const DUQType* f : std::initializer_list<const DUQType*>{
           priority, secondNumber, firstHandle, firstValue, secondHandle, secondValue})
    requireSameBlob(f);
  if (!DUQIsHandleValue(firstHandle)) throw NotAHandle();
  if (!DUQIsHandleValue(secondHandle)) throw NotAHandle();
}

// Delegates to the checking constructor, so the copies are verified against the target arena. C++
// leaves the evaluation order of these arguments open, so nothing may depend on the order in which
// the duplicates are allocated.
EventType::EventType(MemoryBlob* blob, const EventType& other)
    : EventType(blob, DUQDuplicateAs<UnsignedType>(other.mPriority, blob),
                DUQDuplicateAs<UnsignedType>(other.mSecondNumber, blob),
                other.mFirstHandle->duplicate(blob), other.mFirstValue->duplicate(blob),
                other.mSecondHandle->duplicate(blob), other.mSecondValue->duplicate(blob)) {}

void EventType::printOn(std::ostream& os, std::string_view indent) const {
  printFields(os, indent,
              {mPriority, mSecondNumber, mFirstHandle, mFirstValue, mSecondHandle, mSecondValue});
  os.flush();
}

DUQType* EventType::duplicate(MemoryBlob* blob) const {
  return DUQNew<EventType>(blob, *this);
}

bool EventType::isEqual(const DUQType& other) const {
  const auto* o = dynamic_cast<const EventType*>(&other);
  // Handles and values may be of several kinds, so they are compared through the general notEqual;
  // two events differ as soon as one field does.
  return o && SameUnsigned(mPriority, o->mPriority) &&
         !mSecondNumber->notEqual(*o->mSecondNumber) && !mFirstHandle->notEqual(*o->mFirstHandle) &&
         !mFirstValue->notEqual(*o->mFirstValue) && !mSecondHandle->notEqual(*o->mSecondHandle) &&
         !mSecondValue->notEqual(*o->mSecondValue);
}

// ---- AlarmType

AlarmType::AlarmType(MemoryBlob* blob, DUQType* handle, UnsignedType* second, UnsignedType* third,
                     UnsignedType* fourth)
    : DUQTypeStructure(blob), mHandle(handle), mSecond(second), mThird(third), mFourth(fourth) {
  // Must stay ahead of the arena checks: a null or unsuitable handle is reported as InvalidType,
  // whichever arena it belongs to.
  if (!DUQIsHandleValue(handle)) throw InvalidType();
  requireSameBlob(handle);
  requireSameBlob(second);
  requireSameBlob(third);
  requireSameBlob(fourth);
}

// A three-field alarm passes its null fourth field to DUQDuplicateAs, and the target constructor
// accepts null there.
AlarmType::AlarmType(MemoryBlob* blob, const AlarmType& other)
    : AlarmType(blob, other.mHandle->duplicate(blob),
                DUQDuplicateAs<UnsignedType>(other.mSecond, blob),
                DUQDuplicateAs<UnsignedType>(other.mThird, blob),
                DUQDuplicateAs<UnsignedType>(other.mFourth, blob)) {}

void AlarmType::printOn(std::ostream& os, std::string_view indent) const {
  printFields(os, indent, {mHandle, mSecond, mThird, mFourth});
}

DUQType* AlarmType::duplicate(MemoryBlob* blob) const {
  return DUQNew<AlarmType>(blob, *this);
}

bool AlarmType::isEqual(const DUQType& other) const {
  const auto* o = dynamic_cast<const AlarmType*>(&other);
  if (!o || mHandle->notEqual(*o->mHandle) || !SameUnsigned(mSecond, o->mSecond) ||
      !SameUnsigned(mThird, o->mThird))
    return false;
  // SameUnsigned would dereference a null field, so absence is settled first: two three-field
  // alarms match, but a three-field alarm never equals one with four.
  if (!mFourth || !o->mFourth) return !mFourth && !o->mFourth;
  return SameUnsigned(mFourth, o->mFourth);
}

// ---- MethodSecurityType

MethodSecurityType::MethodSecurityType(MemoryBlob* blob, UnsignedType* methodId,
                                       UnsignedType* level)
    : DUQTypeStructure(blob), mMethodId(methodId), mLevel(level) {
  requireSameBlob(methodId);
  requireSameBlob(level);
}

// Both numbers are duplicated into the target arena before the delegated constructor checks and
// links them.
MethodSecurityType::MethodSecurityType(MemoryBlob* blob, const MethodSecurityType& other)
    : MethodSecurityType(blob, DUQDuplicateAs<UnsignedType>(other.mMethodId, blob),
                         DUQDuplicateAs<UnsignedType>(other.mLevel, blob)) {}

void MethodSecurityType::printOn(std::ostream& os, std::string_view indent) const {
  printFields(os, indent, {mMethodId, mLevel});
}

DUQType* MethodSecurityType::duplicate(MemoryBlob* blob) const {
  return DUQNew<MethodSecurityType>(blob, *this);
}

bool MethodSecurityType::isEqual(const DUQType& other) const {
  const auto* o = dynamic_cast<const MethodSecurityType*>(&other);
  return o && SameUnsigned(mMethodId, o->mMethodId) && SameUnsigned(mLevel, o->mLevel);
}

// ---- RangeType

RangeType::RangeType(MemoryBlob* blob, uint32_t first, uint32_t last)
    : DUQTypeStructure(blob),
      mFirst(DUQNew<UnsignedType>(blob, first)),
      mLast(DUQNew<UnsignedType>(blob, last)) {}

// Reads out the two numbers and creates fresh fields from them, so no field object is shared with
// the source.
RangeType::RangeType(MemoryBlob* blob, const RangeType& other)
    : RangeType(blob, other.first(), other.last()) {}

void RangeType::printOn(std::ostream& os, std::string_view) const {
  // Stays on one line and ignores the indent. On a decimal stream the range 3 to 7 prints as "3u
  // 7u ".
  os << mFirst->value() << "u " << mLast->value() << "u ";
}

DUQType* RangeType::duplicate(MemoryBlob* blob) const {
  return DUQNew<RangeType>(blob, *this);
}

bool RangeType::isEqual(const DUQType& other) const {
  const auto* o = dynamic_cast<const RangeType*>(&other);
  return o && SameUnsigned(mFirst, o->mFirst) && SameUnsigned(mLast, o->mLast);
}

// ---- DUQTypeList

DUQTypeList::DUQTypeList(MemoryBlob* blob, DUQTypeContainer* values)
    : DUQTypeStructure(blob), mValues(values) {
  // The container is shared with the caller, so values appended to it later also show up in this
  // list.
  requireSameBlob(values);
}

// The empty container is created in the target arena first and then filled, which leaves the
// source's container unlinked from the copy.
DUQTypeList::DUQTypeList(MemoryBlob* blob, const DUQTypeList& other)
    : DUQTypeStructure(blob), mValues(DUQNew<DUQTypeContainer>(blob)) {
  other.mValues->duplicateInto(*mValues);
}

void DUQTypeList::printOn(std::ostream& os, std::string_view indent) const {
  // Passes the indent on unchanged; the extra tab that printFields adds for other structures is
  // not added here.
  mValues->printOn(os, indent);
}

DUQType* DUQTypeList::duplicate(MemoryBlob* blob) const {
  return DUQNew<DUQTypeList>(blob, *this);
}

bool DUQTypeList::isEqual(const DUQType& other) const {
  const auto* o = dynamic_cast<const DUQTypeList*>(&other);
  return o && mValues->isEqual(*o->mValues);
}
