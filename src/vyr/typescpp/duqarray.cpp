/*
 * Prints, compares, reads and copies arrays of scalars that lie in one block of arena memory.
 * SimpleArray and CharArrayBase work on widened values through virtual calls, while ArrayType
 * knows the storage type and turns an index into an address. Its element methods pass through
 * checkIndex, so a bad index raises BadIndex before memory is touched. The template bodies live
 * here, and the instantiations near the end supply them to other source files.
 */
#include "vyr/typescpp/duqarray.h"

#include <cstring>
#include <new>
#include <ostream>
#include <string>

#include "vyr/typescpp/duqfloattext.h"
#include "vyr/typescpp/duqprint.h"

namespace {

// Element storage of count elements of width bytes in blob; the size cannot wrap.
void* AllocateElements(MemoryBlob* blob, uint32_t count, uint32_t width) {
  // The count is widened before multiplying: 0x40000000 elements of 4 bytes need 0x100000000
  // bytes, which 32-bit arithmetic would turn into 0.
  return blob->Allocate(uint64_t{count} * width);
}

}  // namespace

// ---- SimpleArray

void SimpleArray::checkIndex(uint32_t index) const {
  if (index >= mCount) throw BadIndex();
}

void SimpleArray::printOn(std::ostream& os, std::string_view indent) const {
  os << indent << '\t';
  if (const auto* chars = dynamic_cast<const CharArrayBase*>(this)) {
    std::string text;
    for (uint32_t i = 0; i < mCount; ++i) {
      const auto c = static_cast<char>(chars->element(i) & 0xFF);
      // Zeros are skipped here, whereas text() stops at the first: the elements a, 0, b print as
      // "ab" but text() returns "a".
      if (c != 0) text += c;
    }
    DUQWriteQuoted(os, text);
    return;
  }
  const char* separator = structureNameText() == "UnsignedArrayType" ? "u " : " ";
  for (uint32_t i = 0; i < mCount; ++i) {
    printElement(os, i);
    os << separator;
    // Starts a new indented row after every tenth element, even when no element follows.
    if ((i + 1) % 10 == 0) os << indent << '\t';
  }
}

// Compares count and values, not classes, so arrays of different widths or kinds can be equal. A
// double holds every 32-bit integer exactly, so nothing is lost in widening; a NaN element makes
// the arrays unequal, even an array and itself.
bool SimpleArray::isEqual(const DUQType& other) const {
  const auto* o = dynamic_cast<const SimpleArray*>(&other);
  if (!o || o->mCount != mCount) return false;
  for (uint32_t i = 0; i < mCount; ++i)
    if (!(elementAsDouble(i) == o->elementAsDouble(i))) return false;
  return true;
}

// ---- CharArrayBase

std::string CharArrayBase::text() const {
  std::string s;
  for (uint32_t i = 0; i < mCount; ++i) {
    const auto c = static_cast<char>(element(i) & 0xFF);
    if (c == 0) break;
    s += c;
  }
  return s;
}

// The arguments have no effect on character arrays.
ZRString CharArrayBase::asString(int32_t, int32_t, int32_t) const {
  return DUQString(text());
}

// ---- ArrayType

template <class E, class S, class B, class W>
ArrayType<E, S, B, W>::ArrayType(MemoryBlob* blob, uint32_t count)
    : B(blob, count, AllocateElements(blob, count, kWidth)) {
  // Zero bytes also represent 0.0 in float and double elements. An empty array skips the call, as
  // memset requires a valid pointer even for size 0.
  if (count) std::memset(this->mElements, 0, uint64_t{count} * kWidth);
}

template <class E, class S, class B, class W>
ArrayType<E, S, B, W>::ArrayType(MemoryBlob* blob, const ArrayType& other)
    : B(blob, other.mCount, AllocateElements(blob, other.mCount, kWidth)) {
  if (this->mCount) std::memcpy(this->mElements, other.mElements, uint64_t{this->mCount} * kWidth);
}

template <class E, class S, class B, class W>
DUQType* ArrayType<E, S, B, W>::duplicate(MemoryBlob* blob) const {
  return DUQNew<ArrayType>(blob, *this);
}

template <class E, class S, class B, class W>
W ArrayType<E, S, B, W>::element(uint32_t index) const {
  this->checkIndex(index);
  // Widening follows the signedness of E: the byte 0xFF becomes 255 in a Uint08Array and -1 in a
  // Sint08Array.
  return static_cast<W>(data()[index]);
}

template <class E, class S, class B, class W>
NumericType* ArrayType<E, S, B, W>::elementAt(uint32_t index, MemoryBlob* blob) const {
  const W w = element(index);
  // Float32 elements are widened to double, and narrowing them back loses nothing because they
  // came from a float.
  if constexpr (std::is_same_v<S, Float32Type>)
    return DUQNew<S>(blob, static_cast<float>(w));
  else
    return DUQNew<S>(blob, w);
}

template <class E, class S, class B, class W>
double ArrayType<E, S, B, W>::elementAsDouble(uint32_t index) const {
  return static_cast<double>(element(index));
}

template <class E, class S, class B, class W>
void* ArrayType<E, S, B, W>::elementAddress(uint32_t index) const {
  this->checkIndex(index);
  // Pointer arithmetic scales by the width: index 3 of a Uint16Array lies 6 bytes in.
  return data() + index;
}

template <class E, class S, class B, class W>
void ArrayType<E, S, B, W>::printElement(std::ostream& os, uint32_t index) const {
  // The widened value is printed because streaming a uint8_t writes a character: 65 would appear
  // as A.
  const W w = element(index);
  if constexpr (std::is_same_v<E, float>)
    os << DUQFloatText(os, w, DUQFloatForm::ArrayElement);
  else
    os << w;
}

// The header declares these instantiations extern, so a new one needs a line in both places, or
// its users will not link.
template class ArrayType<uint8_t, CharType, CharArrayBase, uint32_t>;
template class ArrayType<uint16_t, CharType, CharArrayBase, uint32_t>;
template class ArrayType<uint32_t, CharType, CharArrayBase, uint32_t>;
template class ArrayType<uint8_t, BooleanType, BooleanArrayBase, uint32_t>;
template class ArrayType<uint16_t, BooleanType, BooleanArrayBase, uint32_t>;
template class ArrayType<uint32_t, BooleanType, BooleanArrayBase, uint32_t>;
template class ArrayType<uint8_t, UnsignedType, SimpleArrayTBase<uint32_t>, uint32_t>;
template class ArrayType<uint16_t, UnsignedType, SimpleArrayTBase<uint32_t>, uint32_t>;
template class ArrayType<uint32_t, UnsignedType, SimpleArrayTBase<uint32_t>, uint32_t>;
template class ArrayType<int8_t, SignedType, SimpleArrayTBase<int32_t>, int32_t>;
template class ArrayType<int16_t, SignedType, SimpleArrayTBase<int32_t>, int32_t>;
template class ArrayType<int32_t, SignedType, SimpleArrayTBase<int32_t>, int32_t>;
template class ArrayType<float, Float32Type, SimpleArrayTBase<double>, double>;
template class ArrayType<double, Float64Type, SimpleArrayTBase<double>, double>;
template class ArrayType<double, Float80Type, SimpleArrayTBase<double>, double>;

// The new array wraps the copied characters directly, without copying again. For "abc" the count
// is 4 with withZero and 3 without.
Char08Array* DUQMakeChar08Array(MemoryBlob* blob, std::string_view text, bool withZero) {
  char* chars = DUQType::copyStringIntoBlob(text, blob);
  const auto count = static_cast<uint32_t>(text.size() + (withZero ? 1 : 0));
  return DUQNew<Char08Array>(blob, count, reinterpret_cast<uint8_t*>(chars));
}
