// Array values: runs of scalars of one kind stored contiguously at their natural width in the
// value's arena. All fifteen classes are instances of one template, ArrayType<E, S, B, W>.
#pragma once

#include <cstdint>
#include <type_traits>

#include "vyr/typescpp/duqscalar.h"

class SimpleArray : public DUQType {
 public:
  // The kinds of the fifteen array classes.
  static constexpr bool HoldsKind(DUQKind k) {
    switch (k) {
      case DUQKind::Char08Array:
      case DUQKind::Char16Array:
      case DUQKind::Char32Array:
      case DUQKind::Boolean08Array:
      case DUQKind::Boolean16Array:
      case DUQKind::Boolean32Array:
      case DUQKind::Uint08Array:
      case DUQKind::Uint16Array:
      case DUQKind::Uint32Array:
      case DUQKind::Sint08Array:
      case DUQKind::Sint16Array:
      case DUQKind::Sint32Array:
      case DUQKind::Float32Array:
      case DUQKind::Float64Array:
      case DUQKind::Float80Array:
        return true;
      default:
        return false;
    }
  }

  uint32_t count() const { return mCount; }
  // A new scalar of the element class, placed in blob (not in the array's arena).
  virtual NumericType* elementAt(uint32_t index, MemoryBlob* blob) const = 0;
  virtual double elementAsDouble(uint32_t index) const = 0;
  virtual int32_t arrayKey() const = 0;
  // Where an element lies, for reading or overwriting it in place.
  virtual void* elementAddress(uint32_t index) const = 0;
  // Bytes per element in storage and on the wire.
  virtual uint32_t elementWidth() const = 0;
  // The first element (null for an empty array built without storage).
  const void* elements() const { return mElements; }

  void printOn(std::ostream& os, std::string_view indent) const override;
  bool isEqual(const DUQType& other) const override;

 protected:
  SimpleArray(MemoryBlob* blob, uint32_t count, void* elements)
      : DUQType(blob), mCount(count), mElements(elements) {}
  // Raises BadIndex "Bad Index" unless index < count.
  void checkIndex(uint32_t index) const;
  // Writes element i in the text form (integers in the stream's base, floats as doubles).
  virtual void printElement(std::ostream& os, uint32_t index) const = 0;

  uint32_t mCount;
  void* mElements;
};

// W: the widened type in which elements are handed out.
template <class W>
class SimpleArrayTBase : public SimpleArray {
 public:
  virtual W element(uint32_t index) const = 0;

 protected:
  using SimpleArray::SimpleArray;
};

// The character arrays (strings) and the boolean arrays.
class CharArrayBase : public SimpleArrayTBase<uint32_t> {
 public:
  static constexpr bool HoldsKind(DUQKind k) {
    return k == DUQKind::Char08Array || k == DUQKind::Char16Array || k == DUQKind::Char32Array;
  }
  // The characters (low byte of each element) up to the first zero element.
  ZRString asString(int32_t flags, int32_t precision, int32_t oneLine) const override;
  // The characters up to the first zero element, as bytes.
  std::string text() const;

 protected:
  using SimpleArrayTBase<uint32_t>::SimpleArrayTBase;
};

class BooleanArrayBase : public SimpleArrayTBase<uint32_t> {
 protected:
  using SimpleArrayTBase<uint32_t>::SimpleArrayTBase;
};

// E: element storage type; S: the scalar class of one element; B: the base; W: widened type.
template <class E, class S, class B, class W>
class ArrayType final : public B {
 public:
  static constexpr uint32_t kWidth = sizeof(E);
  static constexpr DUQKind kKind = [] {
    if constexpr (std::is_same_v<S, CharType>)
      return kWidth == 1   ? DUQKind::Char08Array
             : kWidth == 2 ? DUQKind::Char16Array
                           : DUQKind::Char32Array;
    else if constexpr (std::is_same_v<S, BooleanType>)
      return kWidth == 1   ? DUQKind::Boolean08Array
             : kWidth == 2 ? DUQKind::Boolean16Array
                           : DUQKind::Boolean32Array;
    else if constexpr (std::is_same_v<S, UnsignedType>)
      return kWidth == 1   ? DUQKind::Uint08Array
             : kWidth == 2 ? DUQKind::Uint16Array
                           : DUQKind::Uint32Array;
    else if constexpr (std::is_same_v<S, SignedType>)
      return kWidth == 1   ? DUQKind::Sint08Array
             : kWidth == 2 ? DUQKind::Sint16Array
                           : DUQKind::Sint32Array;
    else if constexpr (std::is_same_v<S, Float32Type>)
      return DUQKind::Float32Array;
    else if constexpr (std::is_same_v<S, Float64Type>)
      return DUQKind::Float64Array;
    else
      return DUQKind::Float80Array;
  }();

  static constexpr int32_t kArrayKey = std::is_same_v<S, CharType>       ? CHAR_ARRAY_KEY
                                       : std::is_same_v<S, BooleanType>  ? BOOLEAN_ARRAY_KEY
                                       : std::is_same_v<S, UnsignedType> ? UNSIGNED_ARRAY_KEY
                                       : std::is_same_v<S, SignedType>   ? SIGNED_ARRAY_KEY
                                                                         : FLOAT_ARRAY_KEY;

  // Wraps count elements at the given address, which the caller has placed (as a rule) in the
  // same arena; nothing is copied.
  ArrayType(MemoryBlob* blob, uint32_t count, E* elements) : B(blob, count, elements) {}
  // count zero elements allocated in the arena.
  ArrayType(MemoryBlob* blob, uint32_t count);
  // Copy form: the elements are copied into blob.
  ArrayType(MemoryBlob* blob, const ArrayType& other);

  DUQKind kind() const override { return kKind; }
  void encode(DUQValueWriter& writer) const override;
  void writeTo(DUQValueWriter& writer) const override { ArrayType::encode(writer); }
  DUQType* duplicate(MemoryBlob* blob) const override;
  NumericType* elementAt(uint32_t index, MemoryBlob* blob) const override;
  double elementAsDouble(uint32_t index) const override;
  int32_t arrayKey() const override { return kArrayKey; }
  void* elementAddress(uint32_t index) const override;
  uint32_t elementWidth() const override { return kWidth; }
  W element(uint32_t index) const override;

  E* data() const { return static_cast<E*>(this->mElements); }

 protected:
  void printElement(std::ostream& os, uint32_t index) const override;
};

using Char08Array = ArrayType<uint8_t, CharType, CharArrayBase, uint32_t>;
using Char16Array = ArrayType<uint16_t, CharType, CharArrayBase, uint32_t>;
using Char32Array = ArrayType<uint32_t, CharType, CharArrayBase, uint32_t>;
using Boolean08Array = ArrayType<uint8_t, BooleanType, BooleanArrayBase, uint32_t>;
using Boolean16Array = ArrayType<uint16_t, BooleanType, BooleanArrayBase, uint32_t>;
using Boolean32Array = ArrayType<uint32_t, BooleanType, BooleanArrayBase, uint32_t>;
using Uint08Array = ArrayType<uint8_t, UnsignedType, SimpleArrayTBase<uint32_t>, uint32_t>;
using Uint16Array = ArrayType<uint16_t, UnsignedType, SimpleArrayTBase<uint32_t>, uint32_t>;
using Uint32Array = ArrayType<uint32_t, UnsignedType, SimpleArrayTBase<uint32_t>, uint32_t>;
using Sint08Array = ArrayType<int8_t, SignedType, SimpleArrayTBase<int32_t>, int32_t>;
using Sint16Array = ArrayType<int16_t, SignedType, SimpleArrayTBase<int32_t>, int32_t>;
using Sint32Array = ArrayType<int32_t, SignedType, SimpleArrayTBase<int32_t>, int32_t>;
using Float32Array = ArrayType<float, Float32Type, SimpleArrayTBase<double>, double>;
using Float64Array = ArrayType<double, Float64Type, SimpleArrayTBase<double>, double>;
// Stores 8-byte doubles like Float64Array; differs in its names and element class.
using Float80Array = ArrayType<double, Float80Type, SimpleArrayTBase<double>, double>;

extern template class ArrayType<uint8_t, CharType, CharArrayBase, uint32_t>;
extern template class ArrayType<uint16_t, CharType, CharArrayBase, uint32_t>;
extern template class ArrayType<uint32_t, CharType, CharArrayBase, uint32_t>;
extern template class ArrayType<uint8_t, BooleanType, BooleanArrayBase, uint32_t>;
extern template class ArrayType<uint16_t, BooleanType, BooleanArrayBase, uint32_t>;
extern template class ArrayType<uint32_t, BooleanType, BooleanArrayBase, uint32_t>;
extern template class ArrayType<uint8_t, UnsignedType, SimpleArrayTBase<uint32_t>, uint32_t>;
extern template class ArrayType<uint16_t, UnsignedType, SimpleArrayTBase<uint32_t>, uint32_t>;
extern template class ArrayType<uint32_t, UnsignedType, SimpleArrayTBase<uint32_t>, uint32_t>;
extern template class ArrayType<int8_t, SignedType, SimpleArrayTBase<int32_t>, int32_t>;
extern template class ArrayType<int16_t, SignedType, SimpleArrayTBase<int32_t>, int32_t>;
extern template class ArrayType<int32_t, SignedType, SimpleArrayTBase<int32_t>, int32_t>;
extern template class ArrayType<float, Float32Type, SimpleArrayTBase<double>, double>;
extern template class ArrayType<double, Float64Type, SimpleArrayTBase<double>, double>;
extern template class ArrayType<double, Float80Type, SimpleArrayTBase<double>, double>;

// A Char08Array over a copy of text in blob; withZero counts the terminating zero as an
// element (messages and event texts) or leaves it after the elements (handle names).
Char08Array* DUQMakeChar08Array(MemoryBlob* blob, std::string_view text, bool withZero);
