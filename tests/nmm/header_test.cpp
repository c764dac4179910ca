/*
 * Pins the wire form of the message header and its parts: addresses, passwords, flags, session id
 * and the number form used for lengths. Decoded values are checked first, then encoded again,
 * which shows where input and output differ: a two-byte address is accepted but written in four
 * bytes. The password flags and the password itself have to agree, and several tests approach that
 * rule from different sides.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "nmm/nmm_wire.h"
#include "nmm/zemt_header.h"
#include "nmm_test_util.h"

using namespace nmm_test;

namespace {

ZEMT_Header Decode(const std::vector<uint8_t>& bytes) {
  ZEMT_Header h;
  ByteReader in(bytes.data(), bytes.size());
  h.Decode(in);
  return h;
}

// A clear top bit in the first byte means two bytes, a set one means four, and that bit is not
// part of the value. C0 03 00 05 becomes 0x40030005 and prints its low 16 bits, the next 8 bits
// and the top part as 5.3.1.
TEST(ZEMT_Address, WireFormsAndPrint) {
  struct Case {
    const char* in;
    uint32_t value;
    const char* out;
    const char* print;
  } cases[] = {
      {"00 05", 5, "80 00 00 05", " 5.0.0"},
      {"80 00 00 05", 5, "80 00 00 05", " 5.0.0"},
      {"C0 03 00 05", 0x40030005, "C0 03 00 05", " 5.3.1"},
      {"7F FF", 0x7FFF, "80 00 7F FF", " 32767.0.0"},
  };
  for (const auto& c : cases) {
    const auto bytes = Bytes(c.in);
    ByteReader in(bytes.data(), bytes.size());
    ZEMT_Address a;
    a.Decode(in);
    EXPECT_EQ(c.value, a.Value()) << c.in;
    EXPECT_TRUE(in.AtEnd());
    ByteWriter out;
    a.Encode(out);
    EXPECT_EQ(c.out, Hex(out.Take()));
    std::ostringstream s;
    // Leaves the stream in hex on purpose: Print has to switch to decimal itself, or 0x7FFF would
    // not come out as 32767.
    s << std::hex;
    a.Print(s);
    EXPECT_EQ(c.print, s.str());
  }
  for (const char* cut : {"", "00", "80", "80 00 00"}) {
    const auto bytes = Bytes(cut);
    ByteReader in(bytes.data(), bytes.size());
    ZEMT_Address a;
    EXPECT_THROW(a.Decode(in), UnderflowStream) << cut;
  }
}

// Without a password the header has 15 bytes: 2 of id, 1 of flags, 4 for each address and 4 of
// session id. Flag 0x02 adds 2 password bytes and flag 0x04 adds 8.
TEST(ZEMT_Header, LengthsFollowThePasswordFlags) {
  struct Case {
    const char* bytes;
    uint32_t length;
    int32_t passwordLength;
  } cases[] = {
      {"00 2A 01 80 00 00 01 80 00 00 02 01 00 00 00", 15, 0},
      {"00 2A 03 80 00 00 01 80 00 00 02 AB CD 01 00 00 00", 17, 2},
      {"00 2A 05 80 00 00 01 80 00 00 02 01 02 03 04 05 06 07 08 01 00 00 00", 23, 8},
  };
  for (const auto& c : cases) {
    const ZEMT_Header h = Decode(Bytes(c.bytes));
    EXPECT_EQ(c.length, h.Length()) << c.bytes;
    EXPECT_EQ(42, h.Id());
    EXPECT_EQ(1u, h.SessionId());
    EXPECT_EQ(c.passwordLength, h.GetPassword().Length());
    ByteWriter out;
    h.Encode(out);
    EXPECT_EQ(c.bytes, Hex(out.Take()));
  }
  // Both password bits are set, which is refused as a contradiction. There are enough bytes for
  // either length, so this is not an underflow.
  EXPECT_THROW(
      Decode(Bytes("00 2A 07 80 00 00 01 80 00 00 02 01 02 03 04 05 06 07 08 00 00 00 00")),
      ZEMT_PasswordLenErr);
}

TEST(ZEMT_Header, ShortAddressesAreWrittenInFourBytes) {
  const ZEMT_Header h = Decode(Bytes("00 01 01 00 05 00 06 78 56 34 12"));
  EXPECT_EQ(5u, h.GetSource().Value());
  EXPECT_EQ(6u, h.GetDestination().Value());
  // The session id is little-endian, unlike the id and the addresses.
  EXPECT_EQ(0x12345678u, h.SessionId());
  ByteWriter out;
  h.Encode(out);
  EXPECT_EQ("00 01 01 80 00 00 05 80 00 00 06 78 56 34 12", Hex(out.Take()));
}

TEST(ZEMT_Header, EveryCutRaisesUnderflow) {
  const auto full = Bytes("00 2A 03 80 00 00 01 80 00 00 02 AB CD 01 00 00 00");
  for (size_t n = 0; n < full.size(); ++n) {
    std::vector<uint8_t> cut(full.begin(), full.begin() + static_cast<long>(n));
    EXPECT_THROW(Decode(cut), UnderflowStream) << n;
  }
}

TEST(ZEMT_Header, ReplyKeepsIdPasswordAndSession) {
  ZEMT_Header h = Decode(Bytes("01 02 13 80 00 00 01 80 00 00 02 AB CD 09 00 00 00"));
  h.MakeReply();
  // The request bit 0x01 goes and 0x20 comes, while 0x10 and the password bit 0x02 stay: 0x13
  // becomes 0x32. The two addresses trade places.
  EXPECT_EQ(0x32, h.Flags());
  EXPECT_EQ(2u, h.GetSource().Value());
  EXPECT_EQ(1u, h.GetDestination().Value());
  ByteWriter out;
  h.Encode(out);
  EXPECT_EQ("01 02 32 80 00 00 02 80 00 00 01 AB CD 09 00 00 00", Hex(out.Take()));
}

TEST(ZEMT_Header, PasswordRules) {
  const uint8_t pw[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ZEMT_Header h(ZEMT_Password(pw, 8), 1, 0x03, ZEMT_Address(1), ZEMT_Address(2));
  EXPECT_EQ(0x05, h.Flags());  // the password's length decides the bit
  EXPECT_EQ(23u, h.Length());
  h.SetPassword(ZEMT_Password());
  // An empty password clears both length bits and takes its 8 bytes off the length.
  EXPECT_EQ(0x01, h.Flags());
  EXPECT_EQ(15u, h.Length());
  EXPECT_THROW(h.SetPassword(ZEMT_Password(pw, 3)), ZEMT_PasswordLenErr);
  EXPECT_THROW(h.SetFlags(0x06), ZEMT_PasswordLenErr);
  EXPECT_EQ(8, ZEMT_Password(pw, 20).Length());  // copies clamp to 8
}

TEST(ZEMT_Header, PrintLeavesThePasswordOut) {
  // FB sets each flag except 0x04, so the password has 2 bytes and the remaining flag words are
  // all printed.
  const ZEMT_Header h = Decode(Bytes("00 2A FB 80 00 00 01 80 03 00 05 AB CD 07 00 00 00"));
  std::ostringstream s;
  h.Print(s);
  EXPECT_EQ(
      "SOURCE:  1.0.0  DESTINATION:  5.3.0\nMESSAGE ID: 42 DESCRIPTION: request 2BytePasswd"
      " Broadcast NoReply Nakable Nak'd FatalNakSession ID: 7 ",
      s.str());
  std::ostringstream p;
  h.GetPassword().Print(p);
  EXPECT_EQ("password: 2 bytes ** ** ", p.str());
  EXPECT_EQ(std::string::npos, p.str().find("ab"));
}

// Values below 0x8000 take two bytes. Larger ones take four with the top bit set as a mark, so
// 0x12345 is written as 80 01 23 45.
TEST(TwoOrFourByteNumber, LengthForms) {
  struct Case {
    uint32_t value;
    const char* bytes;
  } cases[] = {{0, "00 00"}, {0x7FFF, "7F FF"}, {0x8000, "80 00 80 00"}, {0x12345, "80 01 23 45"}};
  for (const auto& c : cases) {
    ByteWriter out;
    WriteTwoOrFourByteLength(out, c.value);
    const auto bytes = out.Take();
    EXPECT_EQ(c.bytes, Hex(bytes));
    ByteReader in(bytes.data(), bytes.size());
    EXPECT_EQ(c.value, ReadTwoOrFourByteNumber(in));
  }
}

}  // namespace
