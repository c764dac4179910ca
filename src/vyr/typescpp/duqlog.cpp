/*
 * Implements structures that hold logged data and schedules as pointers to values in one arena.
 * Constructors that are handed fields check that these lie in the structure's arena, and duplicate
 * calls the copy constructor, which duplicates the fields into the target arena. Printing writes
 * the fields in the order in which the text parser reads them. Each isEqual starts with a cast, so
 * a value of another class is unequal and not an error. Log records can be changed through
 * setters, while the two list structures are filled through the containers they own.
 */
#include "vyr/typescpp/duqlog.h"

#include <ostream>
#include <string>

#include "vyr/typescpp/duqprint.h"

namespace {

// Same count and, element by element, equal as arrays after the checked downcast.
template <class ArrayClass>
bool SameArrays(const DUQTypeContainer& a, const DUQTypeContainer& b) {
  // The loop stops at the end of the shorter list, so without this test {1, 2} would equal {1, 2,
  // 3}.
  if (a.count() != b.count()) return false;
  // The first unequal pair ends the comparison, so an element of the wrong class behind it is not
  // noticed.
  for (auto x = a.begin(), y = b.begin(); x != a.end() && y != b.end(); ++x, ++y)
    if (!DUQTypeCast<ArrayClass>(*x)->isEqual(*DUQTypeCast<ArrayClass>(*y))) return false;
  return true;
}

}  // namespace

// ---- LogRecordType

LogRecordType::LogRecordType(MemoryBlob* blob)
    : DUQTypeStructure(blob),
      mNumber(DUQNew<UnsignedType>(blob, 0u)),
      mTime(DUQNew<UnsignedType>(blob, 0u)),
      mValues(DUQNew<DUQTypeContainer>(blob)) {}

// Takes the fields without copying, so a later change to the passed container shows in the record.
LogRecordType::LogRecordType(MemoryBlob* blob, UnsignedType* number, NumericType* time,
                             DUQTypeContainer* values)
    : DUQTypeStructure(blob), mNumber(number), mTime(time), mValues(values) {
  requireSameBlob(number);
  requireSameBlob(time);
  requireSameBlob(values);
}

// Accepts fields from another arena because it duplicates them. The time must be a NumericType and
// the values a DUQTypeContainer, although the parameters admit any DUQType.
LogRecordType::LogRecordType(MemoryBlob* blob, uint32_t number, const DUQType& time,
                             const DUQType& values)
    : DUQTypeStructure(blob),
      mNumber(DUQNew<UnsignedType>(blob, number)),
      mTime(DUQDuplicateAs<NumericType>(&time, blob)),
      mValues(DUQDuplicateAs<DUQTypeContainer>(&values, blob)) {}

LogRecordType::LogRecordType(MemoryBlob* blob, const LogRecordType& other)
    : DUQTypeStructure(blob),
      mNumber(DUQDuplicateAs<UnsignedType>(other.mNumber, blob)),
      mTime(DUQDuplicateAs<NumericType>(other.mTime, blob)),
      mValues(DUQDuplicateAs<DUQTypeContainer>(other.mValues, blob)) {}

// Replaces the field's pointer and leaves the old value as it was: a pointer fetched earlier
// through numberField() still shows the former number. The other setters work the same way.
UnsignedType* LogRecordType::setNumber(const DUQType& value) {
  return mNumber = DUQDuplicateAs<UnsignedType>(&value, blob());
}

void LogRecordType::setNumber(uint32_t number) {
  mNumber = DUQNew<UnsignedType>(blob(), number);
}

NumericType* LogRecordType::setTime(const DUQType& value) {
  return mTime = DUQDuplicateAs<NumericType>(&value, blob());
}

void LogRecordType::setValues(DUQTypeContainer* values) {
  requireSameBlob(values);
  mValues = values;
}

DUQTypeContainer* LogRecordType::setValues(const DUQType& value) {
  return mValues = DUQDuplicateAs<DUQTypeContainer>(&value, blob());
}

// Flattens one level of container: with values {1}, adding a container {2, 3} gives {1, 2, 3} and
// not {1, {2, 3}}.
void LogRecordType::addValue(DUQType* value) {
  if (const auto* c = dynamic_cast<const DUQTypeContainer*>(value))
    c->duplicateInto(*mValues);
  else
    mValues->append(value);
}

// The values are printed as direct fields after the time, without a block of their own. The parser
// relies on this: it gathers everything after the time into one container, so a nested block would
// read back as a single value.
void LogRecordType::printOn(std::ostream& os, std::string_view indent) const {
  const std::string child = std::string(indent) + '\t';
  PrintField(mNumber, os, child);
  PrintField(mTime, os, child);
  mValues->each([&](const DUQType* v) { PrintField(v, os, child); });
  os << indent;
}

DUQType* LogRecordType::duplicate(MemoryBlob* blob) const {
  return DUQNew<LogRecordType>(blob, *this);
}

// The cast result is tested first, since the other operands dereference it.
bool LogRecordType::isEqual(const DUQType& other) const {
  const auto* o = dynamic_cast<const LogRecordType*>(&other);
  return o && recordNumber() == o->recordNumber() && !mTime->notEqual(*o->mTime) &&
         mValues->isEqual(*o->mValues);
}

// ---- WaveformType

WaveformType::WaveformType(MemoryBlob* blob, NumericType* number1, NumericType* number2,
                           NumericType* number3, NumericType* number4, SimpleArray* samples)
    : DUQTypeStructure(blob), mSamples(samples), mNumbers{number1, number2, number3, number4} {
  requireSameBlob(samples);
  for (const NumericType* n : mNumbers) requireSameBlob(n);
  // A recorder may hand over an array that wraps its own buffer, which it overwrites as it
  // records: the waveform keeps a copy in its arena instead.
  if (samples && samples->count() && !blob->Contains(samples->elements()))
    mSamples = static_cast<SimpleArray*>(samples->duplicate(blob));
}

// Duplicates the fields first and then delegates, so that a copy passes the same arena checks as a
// newly built waveform.
WaveformType::WaveformType(MemoryBlob* blob, const WaveformType& other)
    : WaveformType(blob, DUQDuplicateAs<NumericType>(other.mNumbers[0], blob),
                   DUQDuplicateAs<NumericType>(other.mNumbers[1], blob),
                   DUQDuplicateAs<NumericType>(other.mNumbers[2], blob),
                   DUQDuplicateAs<NumericType>(other.mNumbers[3], blob),
                   DUQDuplicateAs<SimpleArray>(other.mSamples, blob)) {}

// The samples go last although they are the first member: the parser expects four numbers and then
// the signed array.
void WaveformType::printOn(std::ostream& os, std::string_view indent) const {
  printFields(os, indent, {mNumbers[0], mNumbers[1], mNumbers[2], mNumbers[3], mSamples});
}

DUQType* WaveformType::duplicate(MemoryBlob* blob) const {
  return DUQNew<WaveformType>(blob, *this);
}

bool WaveformType::isEqual(const DUQType& other) const {
  const auto* o = dynamic_cast<const WaveformType*>(&other);
  if (!o) return false;
  // The numbers decide first; the samples, which can be long, are compared only when all four
  // agree.
  for (int i = 0; i < 4; ++i)
    if (mNumbers[i]->notEqual(*o->mNumbers[i])) return false;
  return mSamples->isEqual(*o->mSamples);
}

// ---- DateType

DateType::DateType(MemoryBlob* blob, UnsignedType* first, UnsignedType* second, UnsignedType* third)
    : DUQTypeStructure(blob), mNumbers{first, second, third} {
  for (const UnsignedType* n : mNumbers) requireSameBlob(n);
}

// Delegates with duplicates already made in blob, which is what the arena check of the other
// constructor requires.
DateType::DateType(MemoryBlob* blob, const DateType& other)
    : DateType(blob, DUQDuplicateAs<UnsignedType>(other.mNumbers[0], blob),
               DUQDuplicateAs<UnsignedType>(other.mNumbers[1], blob),
               DUQDuplicateAs<UnsignedType>(other.mNumbers[2], blob)) {}

void DateType::printOn(std::ostream& os, std::string_view indent) const {
  printFields(os, indent, {mNumbers[0], mNumbers[1], mNumbers[2]});
}

DUQType* DateType::duplicate(MemoryBlob* blob) const {
  return DUQNew<DateType>(blob, *this);
}

bool DateType::isEqual(const DUQType& other) const {
  const auto* o = dynamic_cast<const DateType*>(&other);
  if (!o) return false;
  for (int i = 0; i < 3; ++i)
    if (mNumbers[i]->notEqual(*o->mNumbers[i])) return false;
  return true;
}

// ---- CalendarType

CalendarType::CalendarType(MemoryBlob* blob, DUQType* date, DUQType* days)
    : DUQTypeStructure(blob), mDate(date), mDays(days) {
  requireSameBlob(date);
  requireSameBlob(days);
}

// The casts demand a DateType and a Uint32Array here, while the other constructor takes any class.
// A calendar with other fields can thus be built and printed but not duplicated.
CalendarType::CalendarType(MemoryBlob* blob, const CalendarType& other)
    : CalendarType(blob, DUQDuplicateAs<DateType>(other.mDate, blob),
                   DUQDuplicateAs<Uint32Array>(other.mDays, blob)) {}

void CalendarType::printOn(std::ostream& os, std::string_view indent) const {
  printFields(os, indent, {mDate, mDays});
}

DUQType* CalendarType::duplicate(MemoryBlob* blob) const {
  return DUQNew<CalendarType>(blob, *this);
}

// Relies on the fields' own isEqual, so it works without casts whatever classes the calendar was
// given.
bool CalendarType::isEqual(const DUQType& other) const {
  const auto* o = dynamic_cast<const CalendarType*>(&other);
  return o && mDate->isEqual(*o->mDate) && mDays->isEqual(*o->mDays);
}

// ---- ProfileType

ProfileType::ProfileType(MemoryBlob* blob, DUQType* first, DUQType* second)
    : DUQTypeStructure(blob), mFirst(first), mSecond(second) {
  requireSameBlob(first);
  requireSameBlob(second);
}

// As with the calendar, the class of both fields is enforced only on this path, so a copy holds
// two Uint32Array values.
ProfileType::ProfileType(MemoryBlob* blob, const ProfileType& other)
    : ProfileType(blob, DUQDuplicateAs<Uint32Array>(other.mFirst, blob),
                  DUQDuplicateAs<Uint32Array>(other.mSecond, blob)) {}

void ProfileType::printOn(std::ostream& os, std::string_view indent) const {
  printFields(os, indent, {mFirst, mSecond});
}

DUQType* ProfileType::duplicate(MemoryBlob* blob) const {
  return DUQNew<ProfileType>(blob, *this);
}

bool ProfileType::isEqual(const DUQType& other) const {
  const auto* o = dynamic_cast<const ProfileType*>(&other);
  return o && mFirst->isEqual(*o->mFirst) && mSecond->isEqual(*o->mSecond);
}

// ---- StringArrayType

StringArrayType::StringArrayType(MemoryBlob* blob)
    : DUQTypeStructure(blob), mStrings(DUQNew<DUQTypeContainer>(blob)) {}

// Delegating first creates the empty container in blob, which must exist before the body can fill
// it with duplicates of the other list's strings.
StringArrayType::StringArrayType(MemoryBlob* blob, const StringArrayType& other)
    : StringArrayType(blob) {
  other.mStrings->duplicateInto(*mStrings);
}

// Writes each string as quoted text on the child indentation, the form that the parser accepts as
// an element. The cast fails on an element that is not a character array, by which time the
// strings before it are already written.
void StringArrayType::printOn(std::ostream& os, std::string_view indent) const {
  mStrings->each([&](const DUQType* v) {
    os << indent << '\t';
    DUQWriteQuoted(os, DUQTypeCast<CharArrayBase>(v)->text());
  });
  os << indent;
}

DUQType* StringArrayType::duplicate(MemoryBlob* blob) const {
  return DUQNew<StringArrayType>(blob, *this);
}

// Casting through the common base CharArrayBase lets elements of different character array classes
// be compared with each other.
bool StringArrayType::isEqual(const DUQType& other) const {
  const auto* o = dynamic_cast<const StringArrayType*>(&other);
  return o && SameArrays<CharArrayBase>(*mStrings, *o->mStrings);
}

// ---- UnsignedArrayArrayType

UnsignedArrayArrayType::UnsignedArrayArrayType(MemoryBlob* blob)
    : DUQTypeStructure(blob), mArrays(DUQNew<DUQTypeContainer>(blob)) {}

// Works like the string list's copy: an empty container first, then duplicates appended to it.
UnsignedArrayArrayType::UnsignedArrayArrayType(MemoryBlob* blob,
                                               const UnsignedArrayArrayType& other)
    : UnsignedArrayArrayType(blob) {
  other.mArrays->duplicateInto(*mArrays);
}

// Passes its own indentation on unchanged, so the container's elements appear as the direct
// content of this structure.
void UnsignedArrayArrayType::printOn(std::ostream& os, std::string_view indent) const {
  mArrays->printOn(os, indent);
}

DUQType* UnsignedArrayArrayType::duplicate(MemoryBlob* blob) const {
  return DUQNew<UnsignedArrayArrayType>(blob, *this);
}

// The element class is the shared base of the arrays with uint32_t elements, so a signed array in
// either list fails the cast when the comparison reaches it.
bool UnsignedArrayArrayType::isEqual(const DUQType& other) const {
  const auto* o = dynamic_cast<const UnsignedArrayArrayType*>(&other);
  return o && SameArrays<SimpleArrayTBase<uint32_t>>(*mArrays, *o->mArrays);
}
