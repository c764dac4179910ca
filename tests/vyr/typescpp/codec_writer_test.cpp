// The nibble writer's primitives and codes, byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "vyr/typescpp/duqwriter.h"

namespace {

// Bytes are separated by one space with none at either end; n = 0 gives an empty string.
std::string Hex(const uint8_t* p, size_t n) {
  std::string s;
  // Room for a space, two digits and the terminating zero.
  char b[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, i ? " %02X" : "%02X", p[i]);
    s += b;
  }
  return s;
}

// Runs f on a writer over a buffer of size bytes; returns the bytes or "error N".
std::string Written(const std::function<void(DUQValueWriter&)>& f, size_t size = 64) {
  std::vector<uint8_t> buf(size);
  DUQValueWriter w(buf.data(), buf.size());
  try {
    f(w);
  } catch (DUQErrors e) {
    // A case that fails part way reports only its code; whatever it stored before the throw is
    // dropped.
    return "error " + std::to_string(static_cast<int>(e));
  }
  return Hex(buf.data(), w.BytesWritten());
}

// want is either hex text or "error N", the two forms Written returns, so successes and failures
// share one table.
struct Case {
  const char* name;
  std::function<void(DUQValueWriter&)> write;
  const char* want;
};

TEST(CodecWriter, CodesByteForByte) {
  // A leading nibble puts the code at an odd position where the format needs it there.
  auto odd = [](std::function<void(DUQValueWriter&)> f) {
    // f is captured by copy because the returned function outlives this call. The 6 leads every
    // such result: length 12 adds the nibble C and gives "6C".
    return [f](DUQValueWriter& w) {
      w.WriteNibble(0x6);
      f(w);
    };
  };
  // Successful cases end on a whole byte, some through a padding nibble: count 14 is E, then 0E,
  // then the padding 0, "E0 E0". The argument flag is the top bit of a method id, so 5 becomes 85
  // and 300 (012C) becomes 812C after the FF prefix. Id 127 cannot use the short form, as with the
  // flag it would be FF, the prefix itself. Handle FFFF likewise needs the long form because FF FF
  // introduces it.
  const Case cases[] = {
      {"nibbles pack high first", [](auto& w) { w.WriteNibble(1), w.WriteNibble(2); }, "12"},
      {"byte straddles at odd", odd([](auto& w) { w.WriteByte(0xAB), w.WriteNibble(0xC); }),
       "6A BC"},
      {"16 and 32 bits msb first", [](auto& w) { w.Write16(0x1234), w.Write32(0x89ABCDEF); },
       "12 34 89 AB CD EF"},
      {"reversed scalar",
       [](auto& w) {
         // On a little-endian host v lies in memory as 04 03 02 01, and reversing that gives the
         // wanted text.
         uint32_t v = 0x01020304;
         w.WriteReversed(&v, 4);
       },
       "01 02 03 04"},
      {"length 0", odd([](auto& w) { w.WriteLengthCode(0); }), "60"},
      {"length 12", odd([](auto& w) { w.WriteLengthCode(12); }), "6C"},
      {"length 13", odd([](auto& w) { w.WriteLengthCode(13); }), "6D 0D"},
      {"length 80", odd([](auto& w) { w.WriteLengthCode(80); }), "6D 50"},
      {"length 256", odd([](auto& w) { w.WriteLengthCode(256); }), "6E 00 00 01 00"},
      {"count 13", [](auto& w) { w.WriteCountCode(13), w.WriteNibble(0); }, "D0"},
      {"count 14", [](auto& w) { w.WriteCountCode(14), w.WriteNibble(0); }, "E0 E0"},
      {"count 256", [](auto& w) { w.WriteCountCode(256), w.WriteNibble(0); }, "F0 00 00 10 00"},
      {"count 4294967294", [](auto& w) { w.WriteCountCode(4294967294u), w.WriteNibble(0); },
       "FF FF FF FF E0"},
      {"handle 0102", [](auto& w) { w.WriteObjectHandle(0x0102); }, "01 02"},
      {"handle FFFE", [](auto& w) { w.WriteObjectHandle(0xFFFE); }, "FF FE"},
      {"handle FFFF", [](auto& w) { w.WriteObjectHandle(0xFFFF); }, "FF FF 00 00 FF FF"},
      {"handle 12345678", [](auto& w) { w.WriteObjectHandle(0x12345678); }, "FF FF 12 34 56 78"},
      {"method 5", [](auto& w) { w.WriteMethodId(5, false); }, "05"},
      {"method 5 with argument", [](auto& w) { w.WriteMethodId(5, true); }, "85"},
      {"method 126 with argument", [](auto& w) { w.WriteMethodId(126, true); }, "FE"},
      {"method 127", [](auto& w) { w.WriteMethodId(127, false); }, "FF 00 7F"},
      {"method 300", [](auto& w) { w.WriteMethodId(300, false); }, "FF 01 2C"},
      {"method 300 with argument", [](auto& w) { w.WriteMethodId(300, true); }, "FF 81 2C"},
      {"method 32766 with argument", [](auto& w) { w.WriteMethodId(32766, true); }, "FF FF FE"},
      {"structure key F 05 straddles",
       [](auto& w) { w.WriteValueKey(STRUCTURE_KEY), w.WriteStructureKey(STRING_ARRAY_KEY); },
       "7F 05"},
      {"delta key at odd", odd([](auto& w) { w.WriteValueKey(DELTA_KEY), w.WriteNibble(0); }),
       "6F F0 20"},
      {"elements of width 2",
       [](auto& w) {
         const uint16_t e[] = {0x0102, 0xA0B0};
         // The arguments are count, then width. Bytes are put high first within each element,
         // while the elements keep their order.
         w.WriteElements(e, 2, 2);
       },
       "01 02 A0 B0"},
      {"elements at odd", odd([](auto& w) {
         const uint16_t e[] = {0x0102};
         // After the leading 6 each element byte straddles two buffer bytes, and the last nibble
         // fills the final one: 6, 0102, 0.
         w.WriteElements(e, 1, 2), w.WriteNibble(0);
       }),
       "60 10 20"},
      // Failures.
      {"handle FFFFFFFF", [](auto& w) { w.WriteObjectHandle(0xFFFFFFFFu); }, "error 16"},
      {"method 0", [](auto& w) { w.WriteMethodId(0, false); }, "error 19"},
      {"method 32767", [](auto& w) { w.WriteMethodId(32767, false); }, "error 19"},
      {"method 32767 with argument", [](auto& w) { w.WriteMethodId(32767, true); }, "error 19"},
      {"count 4294967295", [](auto& w) { w.WriteCountCode(0xFFFFFFFFu); }, "error 20"},
      {"value key 1", [](auto& w) { w.WriteValueKey(UNKNOWN_STRUCTURE_KEY); }, "error 18"},
      {"structure key 1", [](auto& w) { w.WriteStructureKey(UNKNOWN_STRUCTURE_KEY); }, "error 18"},
      {"structure key -1", [](auto& w) { w.WriteStructureKey(-1); }, "error 18"},
      {"structure key 45", [](auto& w) { w.WriteStructureKey(45); }, "error 18"},
      {"length at even", [](auto& w) { w.WriteLengthCode(1); }, "error 7"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, Written(c.write)) << c.name;
}

TEST(CodecWriter, FullBufferStoresNothingPast) {
  // Each case runs with two usable bytes. In the straddling case 1 and 23 take three nibbles, so
  // only half of 45 would fit and the write fails. A lone nibble after two full bytes fails at
  // once, without waiting for its partner.
  const Case cases[] = {
      {"byte into full", [](auto& w) { w.WriteByte(1), w.WriteByte(2), w.WriteByte(3); },
       "error 6"},
      {"exact fit", [](auto& w) { w.WriteByte(1), w.WriteByte(2); }, "01 02"},
      {"nibble that cannot be completed", [](auto& w) { w.Write16(0x0102), w.WriteNibble(3); },
       "error 6"},
      {"straddling byte", [](auto& w) { w.WriteNibble(1), w.WriteByte(0x23), w.WriteByte(0x45); },
       "error 6"},
      {"element block",
       [](auto& w) {
         const uint32_t e = 7;
         w.WriteElements(&e, 1, 4);
       },
       "error 6"},
  };
  for (const Case& c : cases) {
    // The buffer is really four bytes long, so a write past the limit changes a 0xEE guard byte
    // that the test can read, not foreign memory.
    std::vector<uint8_t> buf(4, 0xEE);
    DUQValueWriter w(buf.data(), 2);  // only two of the four bytes are usable
    std::string got;
    try {
      c.write(w);
      got = Hex(buf.data(), w.BytesWritten());
    } catch (DUQErrors e) {
      got = "error " + std::to_string(static_cast<int>(e));
    }
    EXPECT_EQ(c.want, got) << c.name;
    // Checked after failures too: a refused write must not push the count beyond the limit. This
    // is why w is declared outside the try block.
    EXPECT_LE(w.BytesWritten(), 2u) << c.name;
    EXPECT_EQ(0xEE, buf[2]) << c.name;
    EXPECT_EQ(0xEE, buf[3]) << c.name;
  }
}

}  // namespace
