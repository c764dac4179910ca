// Structures: fixed sequences of field values identified by a structure key. The base, the
// handle, event, alarm, method-security and range structures, and the list structure.
//
// Every field lives in the structure's own arena; constructors that link given values check
// that (DUQType::FromWrongBlob). A field may be null only where it is marked optional.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "vyr/typescpp/duqarray.h"
#include "vyr/typescpp/duqcontainer.h"

class DUQTypeStructure : public DUQType {
 public:
  // The kinds of the structure classes.
  static constexpr bool HoldsKind(DUQKind k) {
    switch (k) {
      case DUQKind::AlarmType:
      case DUQKind::CalendarType:
      case DUQKind::DateType:
      case DUQKind::EventType:
      case DUQKind::ExceptionType:
      case DUQKind::ExtendedHandleType:
      case DUQKind::DUQTypeList:
      case DUQKind::LogRecordType:
      case DUQKind::MethodSecurityType:
      case DUQKind::ProfileType:
      case DUQKind::RangeType:
      case DUQKind::StringArrayType:
      case DUQKind::UnsignedArrayArrayType:
      case DUQKind::WaveformType:
        return true;
      default:
        return false;
    }
  }

  // Writes each present field with its writeTo, in wire order.
  virtual void encodeFields(DUQValueWriter& writer) const = 0;
  virtual int32_t structureId() const = 0;

  // STRUCTURE_KEY, the structure key, the fields and END_STRUCT.
  void encode(DUQValueWriter& writer) const override;
  void writeTo(DUQValueWriter& writer) const override { DUQTypeStructure::encode(writer); }

 protected:
  using DUQType::DUQType;
  // Prints the given fields at the child indent (indent + tab), then the indent.
  static void printFields(std::ostream& os, std::string_view indent,
                          std::initializer_list<const DUQType*> fields);
};

// An object handle with an optional node name. Prints like a plain value (no braces).
class ExtendedHandleType : public DUQTypeStructure {
 public:
  static constexpr DUQKind kKind = DUQKind::ExtendedHandleType;
  static ZRString staticTypeName() { return DUQNames(kKind).type; }

  // handle must share the arena; name is a character array of the same arena or null.
  ExtendedHandleType(MemoryBlob* blob, UnsignedType* handle, CharArrayBase* name);
  ExtendedHandleType(MemoryBlob* blob, uint32_t handle, std::string_view name);
  // Handle only, no name (the name stays absent).
  ExtendedHandleType(MemoryBlob* blob, uint32_t handle);
  ExtendedHandleType(MemoryBlob* blob, const ExtendedHandleType& other);

  void setHandle(uint32_t handle);
  // The name becomes a Char08Array over a copy of name (count = its length, a zero after).
  void setName(std::string_view name);

  UnsignedType* handleField() const { return mHandle; }
  uint32_t handle() const { return mHandle ? mHandle->value() : 0; }
  // Null when the handle has no node name.
  CharArrayBase* nameField() const { return mName; }

  DUQKind kind() const override { return kKind; }
  int32_t structureId() const override { return EXTENDED_HANDLE_KEY; }
  void encodeFields(DUQValueWriter& writer) const override;
  void printOn(std::ostream& os, std::string_view indent) const override;
  DUQType* duplicate(MemoryBlob* blob) const override;
  bool isEqual(const DUQType& other) const override;

 private:
  UnsignedType* mHandle = nullptr;
  CharArrayBase* mName = nullptr;
};

// A handle value: an UnsignedType or an ExtendedHandleType.
bool DUQIsHandleValue(const DUQType* value);

class EventType : public DUQTypeStructure {
 public:
  static constexpr DUQKind kKind = DUQKind::EventType;
  static ZRString staticTypeName() { return DUQNames(kKind).type; }

  class NotAHandle : public ZRXmsg {
   public:
    NotAHandle();
  };

  // All six must share the arena; each handle must be a handle value (NotAHandle).
  EventType(MemoryBlob* blob, UnsignedType* priority, UnsignedType* secondNumber,
            DUQType* firstHandle, DUQType* firstValue, DUQType* secondHandle, DUQType* secondValue);
  EventType(MemoryBlob* blob, const EventType& other);

  UnsignedType* priority() const { return mPriority; }
  UnsignedType* secondNumber() const { return mSecondNumber; }
  DUQType* firstHandle() const { return mFirstHandle; }
  DUQType* firstValue() const { return mFirstValue; }
  DUQType* secondHandle() const { return mSecondHandle; }
  DUQType* secondValue() const { return mSecondValue; }

  DUQKind kind() const override { return kKind; }
  int32_t structureId() const override { return EVENT_KEY; }
  void encodeFields(DUQValueWriter& writer) const override;
  void printOn(std::ostream& os, std::string_view indent) const override;
  DUQType* duplicate(MemoryBlob* blob) const override;
  bool isEqual(const DUQType& other) const override;

 private:
  UnsignedType* mPriority;
  UnsignedType* mSecondNumber;
  DUQType* mFirstHandle;
  DUQType* mFirstValue;
  DUQType* mSecondHandle;
  DUQType* mSecondValue;
};

class AlarmType : public DUQTypeStructure {
 public:
  static constexpr DUQKind kKind = DUQKind::AlarmType;
  static ZRString staticTypeName() { return DUQNames(kKind).type; }

  // The handle must be a handle value (InvalidType), then every given field must share the
  // arena. fourth is optional (null: a three-field alarm).
  AlarmType(MemoryBlob* blob, DUQType* handle, UnsignedType* second, UnsignedType* third,
            UnsignedType* fourth = nullptr);
  AlarmType(MemoryBlob* blob, const AlarmType& other);

  DUQType* handle() const { return mHandle; }
  UnsignedType* second() const { return mSecond; }
  UnsignedType* third() const { return mThird; }
  UnsignedType* fourth() const { return mFourth; }

  DUQKind kind() const override { return kKind; }
  int32_t structureId() const override { return ALARM_KEY; }
  void encodeFields(DUQValueWriter& writer) const override;
  void printOn(std::ostream& os, std::string_view indent) const override;
  DUQType* duplicate(MemoryBlob* blob) const override;
  bool isEqual(const DUQType& other) const override;

 private:
  DUQType* mHandle;
  UnsignedType* mSecond;
  UnsignedType* mThird;
  UnsignedType* mFourth;
};

class MethodSecurityType : public DUQTypeStructure {
 public:
  static constexpr DUQKind kKind = DUQKind::MethodSecurityType;
  static ZRString staticTypeName() { return DUQNames(kKind).type; }

  MethodSecurityType(MemoryBlob* blob, UnsignedType* methodId, UnsignedType* level);
  MethodSecurityType(MemoryBlob* blob, const MethodSecurityType& other);

  UnsignedType* methodId() const { return mMethodId; }
  UnsignedType* level() const { return mLevel; }

  DUQKind kind() const override { return kKind; }
  int32_t structureId() const override { return METHOD_SECURITY_KEY; }
  void encodeFields(DUQValueWriter& writer) const override;
  void printOn(std::ostream& os, std::string_view indent) const override;
  DUQType* duplicate(MemoryBlob* blob) const override;
  bool isEqual(const DUQType& other) const override;

 private:
  UnsignedType* mMethodId;
  UnsignedType* mLevel;
};

// An inclusive range of record numbers.
class RangeType : public DUQTypeStructure {
 public:
  static constexpr DUQKind kKind = DUQKind::RangeType;
  static ZRString staticTypeName() { return DUQNames(kKind).type; }

  RangeType(MemoryBlob* blob, uint32_t first, uint32_t last);
  RangeType(MemoryBlob* blob, const RangeType& other);

  UnsignedType* firstField() const { return mFirst; }
  UnsignedType* lastField() const { return mLast; }
  uint32_t first() const { return mFirst->value(); }
  uint32_t last() const { return mLast->value(); }

  DUQKind kind() const override { return kKind; }
  int32_t structureId() const override { return RANGE_KEY; }
  void encodeFields(DUQValueWriter& writer) const override;
  void printOn(std::ostream& os, std::string_view indent) const override;
  DUQType* duplicate(MemoryBlob* blob) const override;
  bool isEqual(const DUQType& other) const override;

 private:
  UnsignedType* mFirst;
  UnsignedType* mLast;
};

// A structure holding values of any kind.
class DUQTypeList : public DUQTypeStructure {
 public:
  static constexpr DUQKind kKind = DUQKind::DUQTypeList;
  static ZRString staticTypeName() { return DUQNames(kKind).type; }

  // values must live in the same arena; it is held without copying.
  DUQTypeList(MemoryBlob* blob, DUQTypeContainer* values);
  DUQTypeList(MemoryBlob* blob, const DUQTypeList& other);

  DUQTypeContainer* values() const { return mValues; }

  DUQKind kind() const override { return kKind; }
  int32_t structureId() const override { return LIST_KEY; }
  void encodeFields(DUQValueWriter& writer) const override;
  void printOn(std::ostream& os, std::string_view indent) const override;
  DUQType* duplicate(MemoryBlob* blob) const override;
  bool isEqual(const DUQType& other) const override;

 private:
  DUQTypeContainer* mValues;
};
