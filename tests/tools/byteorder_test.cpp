/*
 * Checks big-endian field access through a bounded cursor, and a CRC-16 against known values. A
 * successful read or write moves the cursor's position past the field, so consecutive calls need
 * no offsets. A field that does not fit gives false and leaves memory, the output variable and the
 * position alone.
 */
#include "tools/byteorder.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(ByteBuffer, ReadsAndWritesBigEndian) {
  uint8_t mem[6] = {0};
  ByteBuffer w(mem, sizeof mem);
  ASSERT_TRUE(WriteUint16BE(w, 0x1234));
  ASSERT_TRUE(WriteUint32BE(w, 0x01020304));
  const uint8_t want[6] = {0x12, 0x34, 0x01, 0x02, 0x03, 0x04};
  EXPECT_EQ(0, std::memcmp(mem, want, 6));
  EXPECT_EQ(6u, w.position);

  ByteBuffer r(mem, sizeof mem);
  uint16_t a = 0;
  uint32_t b = 0;
  ASSERT_TRUE(ReadUint16BE(r, a));
  ASSERT_TRUE(ReadUint32BE(r, b));
  EXPECT_EQ(0x1234, a);
  EXPECT_EQ(16909060u, b);
  EXPECT_EQ(r.size, r.position);
}

TEST(ByteBuffer, FieldThatDoesNotFitChangesNothing) {
  struct Case {
    uint32_t size, position, width;
    bool fits;
  } cases[] = {
      {2, 0, 2, true},
      {2, 1, 2, false},
      {4, 1, 4, false},
      {4, 0, 4, true},
      {3, 0, 4, false},
      {2, 0xFFFFFFFF, 2, false},  // position beyond size must not wrap
      {0xFFFFFFFF, 0xFFFFFFFE, 4, false},
  };
  for (const auto& c : cases) {
    uint8_t mem[8] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
    // Some sizes claim far more than the 8 real bytes, which works only because those cases must
    // be refused before memory is touched. In the last one 0xFFFFFFFE + 4 wraps to 2 in 32 bits,
    // which would look like a fit.
    ByteBuffer buf(mem, c.size, c.position);
    bool ok = c.width == 2 ? WriteUint16BE(buf, 0x1111) : WriteUint32BE(buf, 0x11111111);
    EXPECT_EQ(c.fits, ok) << c.size << "/" << c.position << "/" << c.width;
    if (!ok) {
      EXPECT_EQ(c.position, buf.position);
      for (uint8_t m : mem) EXPECT_EQ(0xAA, m);
      uint32_t out32 = 7;
      uint16_t out16 = 7;
      bool rd = c.width == 2 ? ReadUint16BE(buf, out16) : ReadUint32BE(buf, out32);
      EXPECT_FALSE(rd);
      EXPECT_EQ(7u, out32);
      EXPECT_EQ(7u, out16);
      EXPECT_EQ(c.position, buf.position);
    }
  }
}

TEST(Crc16Modbus, CheckValues) {
  EXPECT_EQ(0xFFFF, Crc16Modbus(0, nullptr));
  EXPECT_EQ(0x4B37, Crc16Modbus(9, "123456789"));
  // A Modbus frame's CRC: read 1 holding register at 0 from unit 1 is 01 03 00 00 00 01 84 0A.
  const uint8_t frame[] = {0x01, 0x03, 0x00, 0x00, 0x00, 0x01};
  // The CRC travels low byte first, so 84 0A in the frame is the number 0x0A84.
  EXPECT_EQ(0x0A84, Crc16Modbus(sizeof frame, frame));
}
