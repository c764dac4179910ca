// The number encodings that every node-message codec shares: big-endian fields, the
// two-or-four-byte number (2 bytes up to 0x7FFF, else 4 bytes with the top bit as a marker), the
// hexadecimal byte listing of the print forms, and the checked reads that raise UnderflowStream.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <vector>

#include "nmm/zemt_exception.h"
#include "tools/bytestream.h"

// Reads that answer false, consuming nothing, when the field is not all there.
bool GetU8(ByteReader& in, uint8_t& out);
bool GetU16BE(ByteReader& in, uint16_t& out);
bool GetU32BE(ByteReader& in, uint32_t& out);
bool GetTwoOrFourByteNumber(ByteReader& in, uint32_t& out);
// n bytes into out; the length is checked against what remains before anything is allocated.
bool GetBytes(ByteReader& in, uint32_t n, std::vector<uint8_t>& out);

// Raises UnderflowStream; with a source place, first writes the "Throw in" line of the body
// decoders to the module's standard error stream.
[[noreturn]] void ThrowUnderflow(const char* file = nullptr, int line = 0);

// A read that must succeed.
#define NMM_NEED(expr)             \
  do {                             \
    if (!(expr)) ThrowUnderflow(); \
  } while (0)
// The same in a body decoder, which names its place before raising.
#define NMM_NEED_AT(expr)                            \
  do {                                               \
    if (!(expr)) ThrowUnderflow(__FILE__, __LINE__); \
  } while (0)

uint32_t ReadTwoOrFourByteNumber(ByteReader& in);

void WriteU16BE(ByteWriter& out, uint16_t value);
void WriteU32BE(ByteWriter& out, uint32_t value);
// A length: 2 bytes up to 0x7FFF, else 4 bytes of value OR 0x80000000.
void WriteTwoOrFourByteLength(ByteWriter& out, uint32_t value);
inline uint32_t TwoOrFourByteWidth(uint32_t value) {
  return value <= 0x7FFF ? 2 : 4;
}

// Each byte as two hexadecimal digits and a blank.
void PrintHexBytes(uint32_t count, std::ostream& out, const uint8_t* bytes);
