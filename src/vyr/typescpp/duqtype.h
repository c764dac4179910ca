// The typed-value model: the base of every value that travels through the object network
// (register values, log records, events, arguments, results, errors and programs), its class
// names, the shared text conversions, the arena rules and the typed-value exceptions.
//
// Values live in memory arenas. A value is placed in an arena by DUQNew (or the arena's
// placement new), records that arena, has no destructor and ends with the arena. A composite
// value refers only to values of its own arena; a value of another arena is taken over through
// duplicate().
#pragma once

#include <cstdint>
#include <iosfwd>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "tools/memblob.h"
#include "tools/zrstring.h"
#include "tools/zrxmsg.h"
#include "vyr/typescpp/duqkeys.h"

// The binary writer's state; the codec defines it in vyr/typescpp/duqwriter.h.
class DUQValueWriter;

// Class identity of the typed-value family, one entry per row of the name table and in its
// order. Comparing kinds is the cheap form of comparing type names: every row has its own type
// name, so two values have equal type names exactly when their kinds are equal.
enum class DUQKind : uint8_t {
  AlarmType,
  AlarmArray,
  BooleanArrayType,
  Boolean08Array,
  Boolean16Array,
  Boolean32Array,
  BooleanType,
  CalendarType,
  CalendarArray,
  CharArrayType,
  Char08Array,
  Char16Array,
  Char32Array,
  CharType,
  DateType,
  DateArray,
  DeltaType,
  DemoFloat64Type,
  EventType,
  EventArray,
  ExceptionType,
  ExceptionArrayType,
  ExtendedHandleType,
  ExtendedHandleArrayType,
  FixedPointType,
  FloatArrayBase,
  Float32Type,
  Float64Type,
  Float80Type,
  Float32Array,
  Float64Array,
  Float80Array,
  LogRecordType,
  LogArrayType,
  MethodInvocation,
  MethodSecurityType,
  MethodSecurityArrayType,
  NumericType,
  DUQStrucArrayBase,
  DUQType,
  DUQTypeContainer,
  DUQTypeList,
  DUQTypeListArray,
  DUQTypeStructure,
  ProfileType,
  ProfileArray,
  Program,
  RangeType,
  RangeArray,
  RealType,
  SignedType,
  SignedArrayBase,
  Sint08Array,
  Sint16Array,
  Sint32Array,
  SimpleArray,
  SimpleNumericFixedPoint,
  SimpleNumericDouble,
  SimpleNumericFloat,
  SimpleNumericLongDouble,
  SimpleNumericLong,
  SimpleNumericUnsignedLong,
  StatementType,
  StringArrayArrayType,
  StringArrayType,
  UnknownStructureArray,
  UnknownStructure,
  UnsignedArrayArrayType,
  UnsignedArrayBase,
  Uint08Array,
  Uint16Array,
  Uint32Array,
  UnsignedType,
  UnsignedArrayArrayArrayType,
  VoidType,
  WaveformType,
  WaveformArray,
  Count_
};

inline constexpr int kDUQKindCount = static_cast<int>(DUQKind::Count_);

// The constant (type name, structure name) pair of a kind. The strings are made on first use
// and never destroyed; copies share their characters.
struct DUQNamePair {
  ZRString type;
  ZRString structure;
  std::string_view typeText;
  std::string_view structureText;
};
const DUQNamePair& DUQNames(DUQKind kind);

// Conversions between the system's string and the views that the text code works with.
ZRString DUQString(std::string_view text);
std::string_view DUQView(const ZRString& text);

class DUQType : public MixinRegisteredBlob {
 public:
  // Every typed-value error derives from this.
  class Exceptions : public ZRXmsg {
   public:
    explicit Exceptions(const ZRString& message) : ZRXmsg(message) {}
  };
  class FromWrongBlob : public Exceptions {
   public:
    FromWrongBlob();
  };
  class BadIndex : public Exceptions {
   public:
    BadIndex();
    BadIndex(uint32_t index, uint32_t bound);
  };
  class ParseError : public Exceptions {
   public:
    explicit ParseError(std::string_view detail);
  };
  class InvalidType : public Exceptions {
   public:
    InvalidType();
    // The failed-downcast form: "InvalidType::Invalid dynamic_cast<target>(actual)".
    static InvalidType Invalid(std::string_view target, std::string_view actual);

   private:
    explicit InvalidType(const ZRString& message) : Exceptions(message) {}
  };

  // Class identity; see DUQKind.
  virtual DUQKind kind() const = 0;

  ZRString typeName() const { return DUQNames(kind()).type; }
  ZRString structureName() const { return DUQNames(kind()).structure; }
  std::string_view typeNameText() const { return DUQNames(kind()).typeText; }
  std::string_view structureNameText() const { return DUQNames(kind()).structureText; }
  // The type test by name, done by identity.
  bool isKind(DUQKind k) const { return kind() == k; }

  // Appends the value's binary encoding.
  virtual void encode(DUQValueWriter& writer) const = 0;
  // Writes the value's own text; indent is the line start used by composite values.
  virtual void printOn(std::ostream& os, std::string_view indent) const = 0;
  // A short text of the value: numeric formatting for scalars, the characters for character
  // arrays, otherwise the same text as toText.
  virtual ZRString asString(int32_t flags, int32_t precision, int32_t oneLine) const;
  // The value's text form; flags (low 16 bits) are added to the stream's format flags.
  ZRString toText(int32_t flags, int32_t precision, int32_t oneLine) const;
  // A deep copy placed in the target arena.
  virtual DUQType* duplicate(MemoryBlob* blob) const = 0;
  // Writes the value as a whole; by default encode. Programs, statements and invocations refuse.
  // The common classes override it with a direct call of their own encode, so that writing a
  // nested value costs one virtual call, not two.
  virtual void writeTo(DUQValueWriter& writer) const;
  // The public entry that writes one value (the binary codec defines it).
  void write(DUQValueWriter& writer) const;
  virtual bool isEqual(const DUQType& other) const = 0;
  bool notEqual(const DUQType& other) const { return !isEqual(other); }

  // The arena in which the value was placed.
  MemoryBlob* blob() const { return Blob(); }
  // Raises FromWrongBlob unless value lives in this value's arena (null is let through: the
  // optional fields).
  void requireSameBlob(const DUQType* value) const {
    if (value && value->blob() != blob()) throw FromWrongBlob();
  }

  // Copies text and its terminating zero into the arena (length + 12 bytes); names, messages
  // and labels kept inside an arena go through it.
  static char* copyStringIntoBlob(std::string_view text, MemoryBlob* blob);

 protected:
  explicit DUQType(MemoryBlob* blob) : MixinRegisteredBlob(blob) {}
  DUQType(const DUQType&) = delete;
  DUQType& operator=(const DUQType&) = delete;
  // Values have no destructor of their own: they end with their arena.
  ~DUQType() = default;
};

// Places a new T in blob: T(blob, args...). When the constructor throws, the memory stays in
// the arena like everything else.
template <class T, class... Args>
T* DUQNew(MemoryBlob* blob, Args&&... args) {
  return new (blob) T(blob, std::forward<Args>(args)...);
}

// The class test: true when value's class is NewType or derives from it. Decided by the kind
// for a final class (its own kind) and for a base that names its kinds (HoldsKind), otherwise by
// the run-time type.
template <class NewType>
bool DUQIsA(const DUQType* value) {
  if (!value) return false;
  if constexpr (std::is_final_v<NewType>) {
    return value->kind() == NewType::kKind;
  } else if constexpr (requires(DUQKind k) { NewType::HoldsKind(k); }) {
    return NewType::HoldsKind(value->kind());
  } else {
    return dynamic_cast<const NewType*>(value) != nullptr;
  }
}

// The checked downcast: the value as NewType when its class is NewType or derives from it,
// else DUQType::InvalidType with the text built from "Not a NewType" and the type name.
template <class NewType>
const NewType* DUQTypeCast(const DUQType* value) {
  if (DUQIsA<NewType>(value)) return static_cast<const NewType*>(value);
  throw DUQType::InvalidType::Invalid("Not a NewType",
                                      value ? value->typeNameText() : std::string_view());
}
template <class NewType>
NewType* DUQTypeCast(DUQType* value) {
  return const_cast<NewType*>(DUQTypeCast<NewType>(static_cast<const DUQType*>(value)));
}

// Duplicates value into blob and takes the copy through DUQTypeCast (null stays null).
template <class NewType>
NewType* DUQDuplicateAs(const DUQType* value, MemoryBlob* blob) {
  if (!value) return nullptr;
  return DUQTypeCast<NewType>(value->duplicate(blob));
}
