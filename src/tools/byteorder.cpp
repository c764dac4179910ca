/*
 * Moves 16-bit and 32-bit values through a ByteBuffer by shifting single bytes, so neither the
 * host's byte order nor the alignment of data matters. Fits is asked before a byte is touched, and
 * position moves only after the transfer.
 */
#include "tools/byteorder.h"

#include <array>

bool ReadUint16BE(ByteBuffer& buf, uint16_t& out) {
  if (!buf.Fits(2)) return false;
  const uint8_t* p = buf.data + buf.position;
  out = static_cast<uint16_t>((p[0] << 8) | p[1]);
  buf.position += 2;
  return true;
}

bool WriteUint16BE(ByteBuffer& buf, uint16_t value) {
  if (!buf.Fits(2)) return false;
  uint8_t* p = buf.data + buf.position;
  p[0] = static_cast<uint8_t>(value >> 8);
  p[1] = static_cast<uint8_t>(value);
  buf.position += 2;
  return true;
}

bool ReadUint32BE(ByteBuffer& buf, uint32_t& out) {
  if (!buf.Fits(4)) return false;
  const uint8_t* p = buf.data + buf.position;
  // Widening comes first: a top byte of 0x80 or more, shifted by 24 as a plain int, would run into
  // the sign bit.
  out = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
  buf.position += 4;
  return true;
}

bool WriteUint32BE(ByteBuffer& buf, uint32_t value) {
  if (!buf.Fits(4)) return false;
  uint8_t* p = buf.data + buf.position;
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
  buf.position += 4;
  return true;
}

namespace {
constexpr std::array<uint16_t, 256> MakeCrcTable() {
  std::array<uint16_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint16_t c = static_cast<uint16_t>(i);
    // Bits leave at the low end, so the polynomial is in its reflected form; entry 1 ends as
    // 0xC0C1.
    for (int k = 0; k < 8; ++k) c = (c & 1) ? static_cast<uint16_t>((c >> 1) ^ 0xA001) : c >> 1;
    t[i] = c;
  }
  return t;
}
constexpr std::array<uint16_t, 256> kCrcTable = MakeCrcTable();
}  // namespace

uint16_t Crc16Modbus(size_t length, const void* bytes) {
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  uint16_t crc = 0xFFFF;
  // Zero bytes of input give 0xFFFF; the single byte 0x00 gives 0x40BF.
  for (size_t i = 0; i < length; ++i) crc = (crc >> 8) ^ kCrcTable[(crc ^ p[i]) & 0xFF];
  return crc;
}
