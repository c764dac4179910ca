// The register classes that describe more of themselves than a value: calendars, arrays and
// logs, bounded numbers, enumerations, address registers and booleans.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "vyr/tree/registerobj.h"

// Forward declarations are enough here because the getters only return pointers to these types.
// Code that looks inside a result needs their full definitions.
class CalendarType;
class ProfileType;
class StringArrayType;

// Calendar texts in the typed-value text form; a calendar register has no value text.
struct CalendarTexts {
  // Each text is optional by itself, so an absent text stays distinct from one that is present but
  // empty.
  std::optional<ZRString> calendarValue;
  std::optional<ZRString> profileValue;
  std::optional<ZRString> profileLabels;
  std::optional<ZRString> profileNames;
};

// The constructor takes no valueText, unlike those of the other registers here: the content is in
// mTexts, and four getters parse one text each on demand.
class CalendarObj : public RegisterObj {
 public:
  CalendarObj(VYRObjArgs base, uint32_t time, std::unique_ptr<QEPType> qep, uint32_t activityDepth,
              CalendarTexts texts);

  uint32_t ActivityDepth() const { return mActivityDepth; }
  const CalendarTexts& Texts() const { return mTexts; }

  // Each parses its text into blob; null when the text is absent or of another type. A null
  // blob raises BlobCannotBeNull.
  CalendarType* GetCalendarValue(MemoryBlob* blob) const;
  // The result is built in the caller's blob and not in this object, so it must not be used once
  // the blob is gone.
  ProfileType* GetProfileValue(MemoryBlob* blob) const;
  // The profile names when no labels text is stored.
  StringArrayType* GetProfileLabels(MemoryBlob* blob) const;
  StringArrayType* GetProfileNames(MemoryBlob* blob) const;

  // Each class here overrides Clone because the inherited one builds a plain RegisterObj, which
  // would drop the added fields.
  std::unique_ptr<VYRObj> Clone() const override;
  const char* ClassName() const override { return "CalendarObj"; }
  // Needed in each class although the bodies look alike: Visit is chosen by the static type of
  // *this, so an inherited Accept would present the object as its base class.
  void Accept(VYRObjVisitor& visitor) const override;

 private:
  uint32_t mActivityDepth;
  CalendarTexts mTexts;
};

// Logs and event logs derive from this class, so a dynamic_cast to ArrayRegisterObj also succeeds
// for them. Code that tells the three apart must test EventLogRegisterObj first, then
// LogRegisterObj, then this one.
class ArrayRegisterObj : public RegisterObj {
 public:
  ArrayRegisterObj(VYRObjArgs base, const ZRString* valueText, uint32_t time,
                   std::unique_ptr<QEPType> qep, uint32_t depth, uint32_t rollover);

  uint32_t Depth() const { return mDepth; }
  uint32_t Rollover() const { return mRollover; }

  std::unique_ptr<VYRObj> Clone() const override;
  const char* ClassName() const override { return "ArrayRegisterObj"; }
  void Accept(VYRObjVisitor& visitor) const override;

 private:
  uint32_t mDepth;
  uint32_t mRollover;
};

class LogRegisterObj : public ArrayRegisterObj {
 public:
  LogRegisterObj(VYRObjArgs base, const ZRString* valueText, uint32_t time,
                 std::unique_ptr<QEPType> qep, uint32_t depth, uint32_t rollover,
                 uint32_t position);

  uint32_t Position() const { return mPosition; }

  // Without this override a log would be cloned as an ArrayRegisterObj and lose its position.
  std::unique_ptr<VYRObj> Clone() const override;
  const char* ClassName() const override { return "LogRegisterObj"; }
  void Accept(VYRObjVisitor& visitor) const override;

 private:
  uint32_t mPosition;
};

class EventLogRegisterObj : public LogRegisterObj {
 public:
  EventLogRegisterObj(VYRObjArgs base, const ZRString* valueText, uint32_t time,
                      std::unique_ptr<QEPType> qep, uint32_t depth, uint32_t rollover,
                      uint32_t position, uint32_t alarmRollover);

  uint32_t AlarmRollover() const { return mAlarmRollover; }

  std::unique_ptr<VYRObj> Clone() const override;
  const char* ClassName() const override { return "EventLogRegisterObj"; }
  void Accept(VYRObjVisitor& visitor) const override;

 private:
  uint32_t mAlarmRollover;
};

// Element 0 the lower bound, element 1 the upper bound.
using BoundList = std::vector<double>;

class BoundedObj : public RegisterObj {
 public:
  // Ownership of qep and bounds passes to the register.
  BoundedObj(VYRObjArgs base, const ZRString* valueText, uint32_t time,
             std::unique_ptr<QEPType> qep, std::unique_ptr<BoundList> bounds);

  // Null when absent.
  const BoundList* Bounds() const { return mBounds.get(); }

  std::unique_ptr<VYRObj> Clone() const override;
  const char* ClassName() const override { return "BoundedObj"; }
  void Accept(VYRObjVisitor& visitor) const override;

 private:
  // A unique_ptr cannot be shared, so a clone needs a list of its own. The vector type does not
  // fix the length: check its size before reading element 1.
  std::unique_ptr<BoundList> mBounds;
};

// Ordinal -> text, ordered by ordinal: the order in which the options are written and listed.
using EnumOptions = std::map<uint32_t, ZRString>;

// Ordinals need not be contiguous. Options 0, 2 and 7 make a map of size 3, so look a text up by
// its ordinal and not by its position.
class EnumObj : public RegisterObj {
 public:
  EnumObj(VYRObjArgs base, const ZRString* valueText, uint32_t time, std::unique_ptr<QEPType> qep,
          std::unique_ptr<EnumOptions> options);

  // Null when absent.
  const EnumOptions* Options() const { return mOptions.get(); }

  std::unique_ptr<VYRObj> Clone() const override;
  const char* ClassName() const override { return "EnumObj"; }
  void Accept(VYRObjVisitor& visitor) const override;

 private:
  std::unique_ptr<EnumOptions> mOptions;
};

using ClassIdList = std::vector<uint32_t>;

// A null class list and an empty one are different states, and AllowedClasses lets the caller tell
// them apart.
class AddressRegisterObj : public RegisterObj {
 public:
  AddressRegisterObj(VYRObjArgs base, const ZRString* valueText, uint32_t time,
                     std::unique_ptr<QEPType> qep, std::unique_ptr<ClassIdList> allowedClasses);

  // Null when absent.
  const ClassIdList* AllowedClasses() const { return mAllowedClasses.get(); }

  std::unique_ptr<VYRObj> Clone() const override;
  const char* ClassName() const override { return "AddressRegisterObj"; }
  void Accept(VYRObjVisitor& visitor) const override;

 private:
  std::unique_ptr<ClassIdList> mAllowedClasses;
};

struct BoolTexts {
  std::optional<ZRString> onLabel;
  std::optional<ZRString> offLabel;
  std::optional<ZRString> onName;
  std::optional<ZRString> offName;
};

// The four texts can be replaced in place through the setters, whereas the fields the other
// classes here add have only getters.
class BoolObj : public RegisterObj {
 public:
  BoolObj(VYRObjArgs base, const ZRString* valueText, uint32_t time, std::unique_ptr<QEPType> qep,
          BoolTexts texts);

  // Null when absent.
  const ZRString* OnLabel() const { return Ptr(mTexts.onLabel); }
  // The pointer leads into mTexts, so removing the text through its setter leaves an earlier
  // result dangling.
  const ZRString* OffLabel() const { return Ptr(mTexts.offLabel); }
  const ZRString* OnName() const { return Ptr(mTexts.onName); }
  const ZRString* OffName() const { return Ptr(mTexts.offName); }
  // Null removes the text.
  void SetOnLabel(const ZRString* text) { Set(mTexts.onLabel, text); }
  void SetOffLabel(const ZRString* text) { Set(mTexts.offLabel, text); }
  void SetOnName(const ZRString* text) { Set(mTexts.onName, text); }
  void SetOffName(const ZRString* text) { Set(mTexts.offName, text); }

  std::unique_ptr<VYRObj> Clone() const override;
  const char* ClassName() const override { return "BoolObj"; }
  void Accept(VYRObjVisitor& visitor) const override;

 private:
  // Gives the address of the stored text itself, without a copy, so t must be a field that
  // outlives the result and not a temporary.
  static const ZRString* Ptr(const std::optional<ZRString>& t) { return t ? &*t : nullptr; }
  // Null and empty differ: null clears the field and its getter then answers null, while a pointer
  // to an empty string leaves a present, empty text. The pointer itself is not kept.
  static void Set(std::optional<ZRString>& field, const ZRString* text) {
    if (text)
      field = *text;
    else
      field.reset();
  }

  BoolTexts mTexts;
};
