/*
 * Moves big-endian numbers and byte runs between streams and variables. The Get functions report a
 * short input by returning false, and the NMM_NEED macros turn that false into an exception
 * through ThrowUnderflow.
 */
#include "nmm/nmm_wire.h"

#include <iomanip>
#include <ostream>

#include "tools/comstream.h"

bool GetU8(ByteReader& in, uint8_t& out) {
  return in.ReadByte(out);
}

bool GetU16BE(ByteReader& in, uint16_t& out) {
  if (in.Remaining() < 2) return false;
  uint8_t b[2];
  in.Read(b, 2);
  out = static_cast<uint16_t>((b[0] << 8) | b[1]);
  return true;
}

bool GetU32BE(ByteReader& in, uint32_t& out) {
  if (in.Remaining() < 4) return false;
  uint8_t b[4];
  in.Read(b, 4);
  out = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
  return true;
}

bool GetTwoOrFourByteNumber(ByteReader& in, uint32_t& out) {
  if (in.Remaining() < 2) return false;
  // Looks ahead without consuming, since the first two bytes decide whether two more are needed.
  const uint8_t* p = in.Current();
  const uint32_t first = (uint32_t{p[0]} << 8) | p[1];
  if ((first & 0x8000) == 0) {
    in.Skip(2);
    out = first;
    return true;
  }
  if (in.Remaining() < 4) return false;
  in.Skip(4);
  // Drops the marker bit and joins the halves: bytes 80 01 00 05 give (1 << 16) | 5 = 65541.
  out = ((first - 0x8000) << 16) | (uint32_t{p[2]} << 8) | p[3];
  return true;
}

bool GetBytes(ByteReader& in, uint32_t n, std::vector<uint8_t>& out) {
  if (n > in.Remaining()) return false;
  out.resize(n);
  if (n != 0) in.Read(out.data(), n);
  return true;
}

void ThrowUnderflow(const char* file, int line) {
  // NMM_NEED passes no file, so it throws without a diagnostic line.
  if (file) DiagnosticErr() << "\nThrow in " << file << " at " << line << std::flush;
  throw UnderflowStream();
}

uint32_t ReadTwoOrFourByteNumber(ByteReader& in) {
  uint32_t v = 0;
  NMM_NEED(GetTwoOrFourByteNumber(in, v));
  return v;
}

void WriteU16BE(ByteWriter& out, uint16_t value) {
  const uint8_t b[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  out.Write(b, 2);
}

void WriteU32BE(ByteWriter& out, uint32_t value) {
  const uint8_t b[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                        static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  out.Write(b, 4);
}

void WriteTwoOrFourByteLength(ByteWriter& out, uint32_t value) {
  // value has to stay below 0x80000000, because the top bit is the marker: 0x7FFF goes out as 7F
  // FF, 0x8000 as 80 00 80 00.
  if (value <= 0x7FFF)
    WriteU16BE(out, static_cast<uint16_t>(value));
  else
    WriteU32BE(out, value | 0x80000000u);
}

void PrintHexBytes(uint32_t count, std::ostream& out, const uint8_t* bytes) {
  const char fill = out.fill('0');
  out << std::hex;
  for (uint32_t i = 0; i < count; ++i) out << std::setw(2) << unsigned{bytes[i]} << ' ';
  out << std::dec;
  out.fill(fill);
}
