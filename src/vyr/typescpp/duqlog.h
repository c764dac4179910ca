// Structures that carry logged data and schedules: log records, waveforms, dates, calendars,
// profiles, and the two list structures (texts, unsigned arrays).
#pragma once

#include <cstdint>

#include "vyr/typescpp/duqstruct.h"

class LogRecordType : public DUQTypeStructure {
 public:
  static constexpr DUQKind kKind = DUQKind::LogRecordType;
  static ZRString staticTypeName() { return DUQNames(kKind).type; }

  // Number 0 and time 0 (both UnsignedType) and an empty values container.
  explicit LogRecordType(MemoryBlob* blob);
  // The three must share the arena; stored as passed.
  LogRecordType(MemoryBlob* blob, UnsignedType* number, NumericType* time,
                DUQTypeContainer* values);
  // A new number; time and values are duplicated into the arena.
  LogRecordType(MemoryBlob* blob, uint32_t number, const DUQType& time, const DUQType& values);
  LogRecordType(MemoryBlob* blob, const LogRecordType& other);

  virtual uint32_t recordNumber() const { return mNumber->value(); }
  virtual UnsignedType* numberField() const { return mNumber; }
  virtual NumericType* timeField() const { return mTime; }
  virtual DUQTypeContainer* valuesField() const { return mValues; }
  // Stores a duplicate of value (an UnsignedType) made in the record's arena.
  virtual UnsignedType* setNumber(const DUQType& value);
  virtual void setNumber(uint32_t number);
  // Stores a duplicate of value (a NumericType) made in the record's arena.
  virtual NumericType* setTime(const DUQType& value);
  // Stores values, which must live in the record's arena; no copy.
  virtual void setValues(DUQTypeContainer* values);
  // Stores a duplicate of value (a DUQTypeContainer) made in the record's arena.
  virtual DUQTypeContainer* setValues(const DUQType& value);

  // A container's elements are duplicated and appended one by one; any other value is
  // appended unchanged (so it must live in the values container's arena).
  void addValue(DUQType* value);

  DUQKind kind() const override { return kKind; }
  int32_t structureId() const override { return LOG_RECORD_KEY; }
  void encodeFields(DUQValueWriter& writer) const override;
  void printOn(std::ostream& os, std::string_view indent) const override;
  DUQType* duplicate(MemoryBlob* blob) const override;
  bool isEqual(const DUQType& other) const override;

 private:
  UnsignedType* mNumber;
  NumericType* mTime;
  DUQTypeContainer* mValues;
};

// One captured waveform: its samples and four numbers. The samples always lie in the
// waveform's own arena: storage found elsewhere (a recorder's buffer) is copied in.
class WaveformType : public DUQTypeStructure {
 public:
  static constexpr DUQKind kKind = DUQKind::WaveformType;
  static ZRString staticTypeName() { return DUQNames(kKind).type; }

  // All five must share the arena (the samples are checked first).
  WaveformType(MemoryBlob* blob, NumericType* number1, NumericType* number2, NumericType* number3,
               NumericType* number4, SimpleArray* samples);
  WaveformType(MemoryBlob* blob, const WaveformType& other);

  SimpleArray* samples() const { return mSamples; }
  // index 0 to 3.
  NumericType* number(int index) const { return mNumbers[index]; }

  DUQKind kind() const override { return kKind; }
  int32_t structureId() const override { return WAVEFORM_KEY; }
  void encodeFields(DUQValueWriter& writer) const override;
  void printOn(std::ostream& os, std::string_view indent) const override;
  DUQType* duplicate(MemoryBlob* blob) const override;
  bool isEqual(const DUQType& other) const override;

 private:
  SimpleArray* mSamples;
  NumericType* mNumbers[4];
};

class DateType final : public DUQTypeStructure {
 public:
  static constexpr DUQKind kKind = DUQKind::DateType;
  static ZRString staticTypeName() { return DUQNames(kKind).type; }

  DateType(MemoryBlob* blob, UnsignedType* first, UnsignedType* second, UnsignedType* third);
  DateType(MemoryBlob* blob, const DateType& other);

  // index 0 to 2.
  UnsignedType* number(int index) const { return mNumbers[index]; }

  DUQKind kind() const override { return kKind; }
  int32_t structureId() const override { return DATE_KEY; }
  void encodeFields(DUQValueWriter& writer) const override;
  void printOn(std::ostream& os, std::string_view indent) const override;
  DUQType* duplicate(MemoryBlob* blob) const override;
  bool isEqual(const DUQType& other) const override;

 private:
  UnsignedType* mNumbers[3];
};

class CalendarType : public DUQTypeStructure {
 public:
  static constexpr DUQKind kKind = DUQKind::CalendarType;
  static ZRString staticTypeName() { return DUQNames(kKind).type; }

  // Both must share the arena; their classes (DateType, Uint32Array) are checked when the
  // calendar is duplicated.
  CalendarType(MemoryBlob* blob, DUQType* date, DUQType* days);
  CalendarType(MemoryBlob* blob, const CalendarType& other);

  DUQType* date() const { return mDate; }
  DUQType* days() const { return mDays; }

  DUQKind kind() const override { return kKind; }
  int32_t structureId() const override { return CALENDAR_KEY; }
  void encodeFields(DUQValueWriter& writer) const override;
  void printOn(std::ostream& os, std::string_view indent) const override;
  DUQType* duplicate(MemoryBlob* blob) const override;
  bool isEqual(const DUQType& other) const override;

 private:
  DUQType* mDate;
  DUQType* mDays;
};

class ProfileType : public DUQTypeStructure {
 public:
  static constexpr DUQKind kKind = DUQKind::ProfileType;
  static ZRString staticTypeName() { return DUQNames(kKind).type; }

  // Both must share the arena; their class (Uint32Array) is checked when duplicated.
  ProfileType(MemoryBlob* blob, DUQType* first, DUQType* second);
  ProfileType(MemoryBlob* blob, const ProfileType& other);

  DUQType* first() const { return mFirst; }
  DUQType* second() const { return mSecond; }

  DUQKind kind() const override { return kKind; }
  int32_t structureId() const override { return PROFILE_KEY; }
  void encodeFields(DUQValueWriter& writer) const override;
  void printOn(std::ostream& os, std::string_view indent) const override;
  DUQType* duplicate(MemoryBlob* blob) const override;
  bool isEqual(const DUQType& other) const override;

 private:
  DUQType* mFirst;
  DUQType* mSecond;
};

// A list of texts (character arrays), added through strings()->append.
class StringArrayType : public DUQTypeStructure {
 public:
  static constexpr DUQKind kKind = DUQKind::StringArrayType;
  static ZRString staticTypeName() { return DUQNames(kKind).type; }

  explicit StringArrayType(MemoryBlob* blob);
  StringArrayType(MemoryBlob* blob, const StringArrayType& other);

  DUQTypeContainer* strings() const { return mStrings; }

  DUQKind kind() const override { return kKind; }
  int32_t structureId() const override { return STRING_ARRAY_KEY; }
  void encodeFields(DUQValueWriter& writer) const override;
  void printOn(std::ostream& os, std::string_view indent) const override;
  DUQType* duplicate(MemoryBlob* blob) const override;
  // Elements that are not character arrays raise InvalidType.
  bool isEqual(const DUQType& other) const override;

 private:
  DUQTypeContainer* mStrings;
};

// A list of unsigned arrays (unsigned, character and boolean arrays), added through
// arrays()->append.
class UnsignedArrayArrayType : public DUQTypeStructure {
 public:
  static constexpr DUQKind kKind = DUQKind::UnsignedArrayArrayType;
  static ZRString staticTypeName() { return DUQNames(kKind).type; }

  explicit UnsignedArrayArrayType(MemoryBlob* blob);
  UnsignedArrayArrayType(MemoryBlob* blob, const UnsignedArrayArrayType& other);

  DUQTypeContainer* arrays() const { return mArrays; }

  DUQKind kind() const override { return kKind; }
  int32_t structureId() const override { return UNSIGNED_ARRAY_ARRAY_KEY; }
  void encodeFields(DUQValueWriter& writer) const override;
  void printOn(std::ostream& os, std::string_view indent) const override;
  DUQType* duplicate(MemoryBlob* blob) const override;
  // Elements that are not unsigned arrays raise InvalidType.
  bool isEqual(const DUQType& other) const override;

 private:
  DUQTypeContainer* mArrays;
};

// The element kind of the unknown-structure array; never instantiated.
class UnknownStructure {
 public:
  static ZRString staticTypeName() { return DUQNames(DUQKind::UnknownStructure).type; }
  UnknownStructure() = delete;
};
