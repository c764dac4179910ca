// Binary encoding of the scalars, the payload-free values and the public write entry.
#include <bit>
#include <cstring>
#include <string>

#include "vyr/typescpp/duqscalar.h"
#include "vyr/typescpp/duqwriter.h"

namespace {

// Unsigned payloads drop their leading zero bytes; 0 has no payload bytes at all.
void WriteUnsignedPayload(DUQValueWriter& w, int32_t key, uint32_t v) {
  const int n = (32 - std::countl_zero(v) + 7) / 8;
  w.WriteScalar(key, v, n);
}

}  // namespace

void DUQType::write(DUQValueWriter& writer) const {
  try {
    // Only a whole answer may be a container: its results are written back to back.
    if (isKind(DUQKind::DUQTypeContainer)) {
      encode(writer);
    } else {
      writeTo(writer);
    }
  } catch (DUQErrors code) {
    throw ParseError("Caught parse error " + std::to_string(static_cast<int>(code)) +
                     " during DUQType::write");
  }
}

void UnsignedType::encode(DUQValueWriter& w) const {
  WriteUnsignedPayload(w, UNSIGNED_KEY, value());
}

void CharType::encode(DUQValueWriter& w) const {
  WriteUnsignedPayload(w, CHAR_KEY, value());
}

void BooleanType::encode(DUQValueWriter& w) const {
  // Each branch a key known here, so that each is one constant byte.
  if (value() != 0)
    w.WriteValueKey(BOOLEAN_TRUE_KEY);
  else
    w.WriteValueKey(BOOLEAN_FALSE_KEY);
}

void SignedType::encode(DUQValueWriter& w) const {
  const auto v = static_cast<uint32_t>(value());
  // The fewest bytes whose top bit still carries the sign: the bits below the run of leading
  // sign copies, and one of them.
  const uint32_t magnitude = v ^ (0u - (v >> 31));
  const int n = (33 - std::countl_zero(magnitude) + 7) / 8;
  w.WriteScalar(SIGNED_KEY, v, n);
}

void FixedPointType::encode(DUQValueWriter& w) const {
  const FixedPoint f = value();
  // Four bytes suffice when high is only the sign extension of low.
  const bool shortForm =
      (f.high == 0 && (f.low & 0x80000000u) == 0) || (f.high == -1 && (f.low & 0x80000000u) != 0);
  w.WriteValueKey(FIXED_POINT_KEY);
  if (!w.AtOddPosition()) throw DUQ_MISALIGNED_LENGTH;
  if (shortForm) {
    w.WriteNibble(4);
  } else {
    w.WriteNibble(8);
    w.Write32(static_cast<uint32_t>(f.high));
  }
  w.Write32(f.low);
}

namespace {

void WriteFloat32(DUQValueWriter& w, float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  w.WriteScalar(FLOAT_KEY, bits, 4);
}

void WriteFloat64(DUQValueWriter& w, double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  w.WriteScalar(FLOAT_KEY, bits, 8);
}

}  // namespace

void Float32Type::encode(DUQValueWriter& w) const {
  WriteFloat32(w, value());
}

void Float64Type::encode(DUQValueWriter& w) const {
  WriteFloat64(w, value());
}

// Written exactly like a Float64Type; the reader gives it back as one.
void Float80Type::encode(DUQValueWriter& w) const {
  WriteFloat64(w, static_cast<double>(value()));
}

void VoidType::encode(DUQValueWriter& w) const {
  w.WriteValueKey(VOID_KEY);
}

void DeltaType::encode(DUQValueWriter& w) const {
  w.WriteValueKey(DELTA_KEY);
}
