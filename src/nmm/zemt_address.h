// A node address: written as 4 bytes with the top bit set, read in the two-or-four-byte form.
// Its print form is a blank and then the low 16 bits, bits 16 to 29 and bit 30, dot-separated.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "tools/bytestream.h"

class ZEMT_Address {
 public:
  explicit ZEMT_Address(uint32_t value = 0) : mValue(value) {}
  ZEMT_Address(const ZEMT_Address&) = default;
  ZEMT_Address& operator=(const ZEMT_Address&) = default;
  virtual ~ZEMT_Address() = default;

  virtual void Encode(ByteWriter& out) const;
  virtual void Print(std::ostream& out) const;
  // UnderflowStream when the input ends inside the address.
  void Decode(ByteReader& in);

  uint32_t Value() const { return mValue; }
  void SetValue(uint32_t value) { mValue = value; }
  bool operator==(const ZEMT_Address& o) const { return mValue == o.mValue; }

 private:
  uint32_t mValue;
};
