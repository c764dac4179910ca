/*
 * Builds, copies and dispatches the specialised kinds of register. A constructor passes the common
 * arguments up to its base and keeps just the fields its own class adds. Clone feeds copies of the
 * same arguments back through that constructor, so a field added to a class must go into both or
 * it is lost in copies. Accept hands the object to a visitor under its own type. The calendar
 * alone keeps several value texts, which its getters parse on request into a blob the caller
 * supplies.
 */
#include "vyr/tree/registerclasses.h"

#include "vyr/tree/vyrobj_visitor.h"
#include "vyr/typescpp/duqlog.h"
#include "vyr/typescpp/duqparse.h"

namespace {

// The text parsed into blob when present and of class T; else null.
template <class T>
T* ParseAs(const std::optional<ZRString>& text, MemoryBlob* blob) {
  // Tested before the text, so a null blob raises even when there is nothing to parse.
  if (!blob) throw RegisterObj::BlobCannotBeNull();
  if (!text) return nullptr;
  // The cast turns a value of another type into null, so a caller cannot tell that case from an
  // absent text.
  return dynamic_cast<T*>(ParseValueText(blob, *text));
}

// Null stays null, so a list that is absent in the original is absent in the clone too.
template <class T>
std::unique_ptr<T> CopyOf(const T* p) {
  return p ? std::make_unique<T>(*p) : nullptr;
}

}  // namespace

// The base gets a null value text because a calendar's values are in its own set of texts.
CalendarObj::CalendarObj(VYRObjArgs base, uint32_t time, std::unique_ptr<QEPType> qep,
                         uint32_t activityDepth, CalendarTexts texts)
    : RegisterObj(std::move(base), nullptr, time, std::move(qep)),
      mActivityDepth(activityDepth),
      mTexts(std::move(texts)) {}

CalendarType* CalendarObj::GetCalendarValue(MemoryBlob* blob) const {
  return ParseAs<CalendarType>(mTexts.calendarValue, blob);
}

ProfileType* CalendarObj::GetProfileValue(MemoryBlob* blob) const {
  return ParseAs<ProfileType>(mTexts.profileValue, blob);
}

StringArrayType* CalendarObj::GetProfileLabels(MemoryBlob* blob) const {
  // Missing labels fall back to the profile names. Labels that are present but parse to another
  // type give null without the fallback. A null blob skips this line and raises in ParseAs.
  if (blob && !mTexts.profileLabels) return GetProfileNames(blob);
  return ParseAs<StringArrayType>(mTexts.profileLabels, blob);
}

StringArrayType* CalendarObj::GetProfileNames(MemoryBlob* blob) const {
  return ParseAs<StringArrayType>(mTexts.profileNames, blob);
}

std::unique_ptr<VYRObj> CalendarObj::Clone() const {
  // The texts are passed by value, so the clone has its own set and needs no parsing.
  return std::make_unique<CalendarObj>(CloneArgs(), Time(), CloneQEP(), mActivityDepth, mTexts);
}

void CalendarObj::Accept(VYRObjVisitor& visitor) const {
  // Inside this override *this has the type CalendarObj, and that selects the Visit overload. An
  // inherited Accept would present the object as its base class, which is why the classes here
  // repeat this one line.
  visitor.Visit(*this);
}

ArrayRegisterObj::ArrayRegisterObj(VYRObjArgs base, const ZRString* valueText, uint32_t time,
                                   std::unique_ptr<QEPType> qep, uint32_t depth, uint32_t rollover)
    : RegisterObj(std::move(base), valueText, time, std::move(qep)),
      mDepth(depth),
      mRollover(rollover) {}

std::unique_ptr<VYRObj> ArrayRegisterObj::Clone() const {
  return std::make_unique<ArrayRegisterObj>(CloneArgs(), ValueText(), Time(), CloneQEP(), mDepth,
                                            mRollover);
}

void ArrayRegisterObj::Accept(VYRObjVisitor& visitor) const {
  visitor.Visit(*this);
}

// Depth and rollover go up to the array register, so the position is the one field stored at this
// level.
LogRegisterObj::LogRegisterObj(VYRObjArgs base, const ZRString* valueText, uint32_t time,
                               std::unique_ptr<QEPType> qep, uint32_t depth, uint32_t rollover,
                               uint32_t position)
    : ArrayRegisterObj(std::move(base), valueText, time, std::move(qep), depth, rollover),
      mPosition(position) {}

// Needed although the base has a Clone: the inherited one would build a plain ArrayRegisterObj and
// drop the position.
std::unique_ptr<VYRObj> LogRegisterObj::Clone() const {
  return std::make_unique<LogRegisterObj>(CloneArgs(), ValueText(), Time(), CloneQEP(), Depth(),
                                          Rollover(), mPosition);
}

void LogRegisterObj::Accept(VYRObjVisitor& visitor) const {
  visitor.Visit(*this);
}

// The longest constructor chain here: depth, rollover and position pass through LogRegisterObj,
// and just the alarm rollover stays.
EventLogRegisterObj::EventLogRegisterObj(VYRObjArgs base, const ZRString* valueText, uint32_t time,
                                         std::unique_ptr<QEPType> qep, uint32_t depth,
                                         uint32_t rollover, uint32_t position,
                                         uint32_t alarmRollover)
    : LogRegisterObj(std::move(base), valueText, time, std::move(qep), depth, rollover, position),
      mAlarmRollover(alarmRollover) {}

std::unique_ptr<VYRObj> EventLogRegisterObj::Clone() const {
  // Arguments follow the constructor's order. The last four are all uint32_t, so swapping two of
  // them would compile without complaint and mix up the fields.
  return std::make_unique<EventLogRegisterObj>(CloneArgs(), ValueText(), Time(), CloneQEP(),
                                               Depth(), Rollover(), Position(), mAlarmRollover);
}

void EventLogRegisterObj::Accept(VYRObjVisitor& visitor) const {
  visitor.Visit(*this);
}

// Takes over the bound list; a null pointer is kept as it is and means no bounds.
BoundedObj::BoundedObj(VYRObjArgs base, const ZRString* valueText, uint32_t time,
                       std::unique_ptr<QEPType> qep, std::unique_ptr<BoundList> bounds)
    : RegisterObj(std::move(base), valueText, time, std::move(qep)), mBounds(std::move(bounds)) {}

std::unique_ptr<VYRObj> BoundedObj::Clone() const {
  // The list is held by unique_ptr and cannot simply be passed on, so CopyOf gives the clone a
  // list of its own.
  return std::make_unique<BoundedObj>(CloneArgs(), ValueText(), Time(), CloneQEP(),
                                      CopyOf(mBounds.get()));
}

void BoundedObj::Accept(VYRObjVisitor& visitor) const {
  visitor.Visit(*this);
}

EnumObj::EnumObj(VYRObjArgs base, const ZRString* valueText, uint32_t time,
                 std::unique_ptr<QEPType> qep, std::unique_ptr<EnumOptions> options)
    : RegisterObj(std::move(base), valueText, time, std::move(qep)), mOptions(std::move(options)) {}

std::unique_ptr<VYRObj> EnumObj::Clone() const {
  // Without a copy of the options, the clone would have to take them from this object, which a
  // const method cannot do.
  return std::make_unique<EnumObj>(CloneArgs(), ValueText(), Time(), CloneQEP(),
                                   CopyOf(mOptions.get()));
}

void EnumObj::Accept(VYRObjVisitor& visitor) const {
  visitor.Visit(*this);
}

// The allowed classes are a separate owned list, kept apart from the value text that goes to the
// base.
AddressRegisterObj::AddressRegisterObj(VYRObjArgs base, const ZRString* valueText, uint32_t time,
                                       std::unique_ptr<QEPType> qep,
                                       std::unique_ptr<ClassIdList> allowedClasses)
    : RegisterObj(std::move(base), valueText, time, std::move(qep)),
      mAllowedClasses(std::move(allowedClasses)) {}

std::unique_ptr<VYRObj> AddressRegisterObj::Clone() const {
  return std::make_unique<AddressRegisterObj>(CloneArgs(), ValueText(), Time(), CloneQEP(),
                                              CopyOf(mAllowedClasses.get()));
}

void AddressRegisterObj::Accept(VYRObjVisitor& visitor) const {
  visitor.Visit(*this);
}

BoolObj::BoolObj(VYRObjArgs base, const ZRString* valueText, uint32_t time,
                 std::unique_ptr<QEPType> qep, BoolTexts texts)
    : RegisterObj(std::move(base), valueText, time, std::move(qep)), mTexts(std::move(texts)) {}

std::unique_ptr<VYRObj> BoolObj::Clone() const {
  // The texts are held by value, so passing them copies them and CopyOf is not needed.
  return std::make_unique<BoolObj>(CloneArgs(), ValueText(), Time(), CloneQEP(), mTexts);
}

void BoolObj::Accept(VYRObjVisitor& visitor) const {
  visitor.Visit(*this);
}
