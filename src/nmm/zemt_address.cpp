/*
 * Encodes, prints and decodes a node address, whose top bit marks the four-byte wire form and is
 * left out of the print.
 */
#include "nmm/zemt_address.h"

#include <ostream>

#include "nmm/nmm_wire.h"

void ZEMT_Address::Encode(ByteWriter& out) const {
  WriteU32BE(out, mValue | 0x80000000u);
}

void ZEMT_Address::Print(std::ostream& out) const {
  out << std::dec << ' ' << (mValue & 0xFFFF) << '.' << ((mValue >> 16) & 0x3FFF) << '.'
      << ((mValue >> 30) & 1);
}

void ZEMT_Address::Decode(ByteReader& in) {
  mValue = ReadTwoOrFourByteNumber(in);
}
