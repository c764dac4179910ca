// The container of typed values (an ordered list inside one arena) and the structure arrays
// built on it, one instance per structure kind.
#pragma once

#include <cstdint>
#include <type_traits>

#include "vyr/typescpp/duqtype.h"

class DUQTypeContainer final : public DUQType {
 public:
  static constexpr DUQKind kKind = DUQKind::DUQTypeContainer;

  // The values lie in segments of slots placed in the arena, each twice the size of the one
  // before up to a bound, so that appending allocates once per segment, not once per value.
  struct Segment {
    Segment* next;
    uint32_t used;
    uint32_t capacity;
    DUQType** slots() { return reinterpret_cast<DUQType**>(this + 1); }
    DUQType* const* slots() const { return reinterpret_cast<DUQType* const*>(this + 1); }
  };
  static constexpr uint32_t kFirstSegment = 8;
  static constexpr uint32_t kLargestSegment = 512;

  class Iterator {
   public:
    Iterator(const Segment* s, uint32_t i) : mSegment(s), mIndex(i) {}
    DUQType* operator*() const { return mSegment->slots()[mIndex]; }
    Iterator& operator++() {
      if (++mIndex == mSegment->used) {
        mSegment = mSegment->next;
        mIndex = 0;
      }
      return *this;
    }
    bool operator==(const Iterator&) const = default;

   private:
    const Segment* mSegment;
    uint32_t mIndex;
  };

  explicit DUQTypeContainer(MemoryBlob* blob) : DUQType(blob) {}

  // Links value (of this container's arena, else FromWrongBlob) at the end.
  void append(DUQType* value) {
    requireSameBlob(value);
    if (!mTail || mTail->used == mTail->capacity) addSegment();
    mTail->slots()[mTail->used++] = value;
    ++mCount;
  }
  // The value at a zero-based index; BadIndex "Bad Index i Should be between 0 and count-1".
  DUQType* at(uint32_t index) const;
  void forEach(void (*function)(DUQType* value, void* context), void* context) const;
  template <class F>
  void each(F&& f) const {
    for (DUQType* v : *this) f(v);
  }
  Iterator begin() const { return {mHead, 0}; }
  Iterator end() const { return {nullptr, 0}; }
  int32_t count() const { return mCount; }

  DUQKind kind() const override { return kKind; }
  // Its values back to back: a whole answer's results, or the body of a list-like structure.
  void encode(DUQValueWriter& writer) const override;
  // Nested in another value a container would be written without a key or an end: refused.
  void writeTo(DUQValueWriter& writer) const override;
  void printOn(std::ostream& os, std::string_view indent) const override;
  DUQType* duplicate(MemoryBlob* blob) const override;
  // Same count and no pair of values in step notEqual.
  bool isEqual(const DUQType& other) const override;
  // Deep copies of this container's values appended to target, in order.
  void duplicateInto(DUQTypeContainer& target) const;

 private:
  void addSegment();

  Segment* mHead = nullptr;
  Segment* mTail = nullptr;
  int32_t mCount = 0;
};

class DUQStrucArrayBase : public DUQType {
 public:
  virtual int32_t count() const { return mContainer->count(); }
  // The structure key of the element kind.
  virtual int32_t structureId() const = 0;

  DUQTypeContainer* container() const { return mContainer; }
  DUQType* at(uint32_t index) const { return mContainer->at(index); }
  void forEach(void (*function)(DUQType* value, void* context), void* context) const {
    mContainer->forEach(function, context);
  }

  void printOn(std::ostream& os, std::string_view indent) const override;
  // Any structure array with the same count and equal containers; the kind is not compared.
  bool isEqual(const DUQType& other) const override;

 protected:
  DUQStrucArrayBase(MemoryBlob* blob, DUQTypeContainer* container)
      : DUQType(blob), mContainer(container) {}

  DUQTypeContainer* mContainer;
};

class AlarmType;
class EventType;
class ExtendedHandleType;
class DUQTypeList;
class LogRecordType;
class MethodSecurityType;
class RangeType;
class StringArrayType;
class UnsignedArrayArrayType;
class WaveformType;
class DateType;
class CalendarType;
class ProfileType;
class Statement;
// A declared structure kind of which no value is ever made; its array is always empty.
class UnknownStructure;

// Per element kind: the array's kind, the kind that the typed append requires and the
// structure key.
template <class T>
struct DUQStrucArrayTraits;
#define KT_DUQ_STRUC_ARRAY(T, ArrayKind, ElementKind, Id)     \
  template <>                                                 \
  struct DUQStrucArrayTraits<T> {                             \
    static constexpr DUQKind kArray = DUQKind::ArrayKind;     \
    static constexpr DUQKind kElement = DUQKind::ElementKind; \
    static constexpr int32_t kStructureId = Id;               \
  }
KT_DUQ_STRUC_ARRAY(AlarmType, AlarmArray, AlarmType, ALARM_KEY);
KT_DUQ_STRUC_ARRAY(EventType, EventArray, EventType, EVENT_KEY);
KT_DUQ_STRUC_ARRAY(ExtendedHandleType, ExtendedHandleArrayType, ExtendedHandleType,
                   EXTENDED_HANDLE_KEY);
KT_DUQ_STRUC_ARRAY(DUQTypeList, DUQTypeListArray, DUQTypeList, LIST_KEY);
KT_DUQ_STRUC_ARRAY(LogRecordType, LogArrayType, LogRecordType, LOG_RECORD_KEY);
KT_DUQ_STRUC_ARRAY(MethodSecurityType, MethodSecurityArrayType, MethodSecurityType,
                   METHOD_SECURITY_KEY);
KT_DUQ_STRUC_ARRAY(RangeType, RangeArray, RangeType, RANGE_KEY);
KT_DUQ_STRUC_ARRAY(StringArrayType, StringArrayArrayType, StringArrayType, STRING_ARRAY_KEY);
KT_DUQ_STRUC_ARRAY(UnsignedArrayArrayType, UnsignedArrayArrayArrayType, UnsignedArrayArrayType,
                   UNSIGNED_ARRAY_ARRAY_KEY);
KT_DUQ_STRUC_ARRAY(WaveformType, WaveformArray, WaveformType, WAVEFORM_KEY);
KT_DUQ_STRUC_ARRAY(DateType, DateArray, DateType, DATE_KEY);
KT_DUQ_STRUC_ARRAY(CalendarType, CalendarArray, CalendarType, CALENDAR_KEY);
KT_DUQ_STRUC_ARRAY(ProfileType, ProfileArray, ProfileType, PROFILE_KEY);
KT_DUQ_STRUC_ARRAY(UnknownStructure, UnknownStructureArray, UnknownStructure,
                   UNKNOWN_STRUCTURE_KEY);
// A program's statements: no structure key (a program encodes by its own rule).
KT_DUQ_STRUC_ARRAY(Statement, Program, StatementType, -1);
#undef KT_DUQ_STRUC_ARRAY

template <class T>
class DUQStrucArray : public DUQStrucArrayBase {
 public:
  static constexpr DUQKind kKind = DUQStrucArrayTraits<T>::kArray;
  static constexpr DUQKind kElementKind = DUQStrucArrayTraits<T>::kElement;

  explicit DUQStrucArray(MemoryBlob* blob);

  // The typed append: InvalidType "Invalid Type" unless the element's kind is kElementKind,
  // FromWrongBlob unless it lives in this array's arena. No copy is made.
  void append(DUQType* element);
  // For log records and handles only: the same check, then a duplicate made in this array's
  // arena is appended, so the element may come from any arena.
  void appendCopy(const DUQType* element) requires(std::is_same_v<T, LogRecordType> ||
                                                   std::is_same_v<T, ExtendedHandleType>);

  DUQKind kind() const override { return kKind; }
  int32_t structureId() const override;
  void encode(DUQValueWriter& writer) const override;
  DUQType* duplicate(MemoryBlob* blob) const override;

 protected:
  DUQStrucArray(MemoryBlob* blob, DUQTypeContainer* container)
      : DUQStrucArrayBase(blob, container) {}
};

extern template class DUQStrucArray<AlarmType>;
extern template class DUQStrucArray<EventType>;
extern template class DUQStrucArray<ExtendedHandleType>;
extern template class DUQStrucArray<DUQTypeList>;
extern template class DUQStrucArray<LogRecordType>;
extern template class DUQStrucArray<MethodSecurityType>;
extern template class DUQStrucArray<RangeType>;
extern template class DUQStrucArray<StringArrayType>;
extern template class DUQStrucArray<UnsignedArrayArrayType>;
extern template class DUQStrucArray<WaveformType>;
extern template class DUQStrucArray<DateType>;
extern template class DUQStrucArray<CalendarType>;
extern template class DUQStrucArray<ProfileType>;
extern template class DUQStrucArray<UnknownStructure>;
extern template class DUQStrucArray<Statement>;
