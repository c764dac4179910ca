/*
 * Checks how the action bits of a DUQ message decide which fields are on the wire and in the
 * printed text. Each case fills a message through its setters, encodes it, compares the bytes,
 * then decodes them into a second message that must encode identically. Further tests cover a
 * fresh message, truncated input and printing.
 */
#include "nmm/duq_message.h"

#include <gtest/gtest.h>

#include "nmm_test_util.h"

using namespace nmm_test;

namespace {

// Counts up from first and wraps after 255. Programs start at 0x10 and results at 0x80, so swapped
// blocks would show.
std::vector<uint8_t> Filled(size_t n, uint8_t first) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(first + i);
  return v;
}

// The request bit 0x01 drops the status byte and brings the program. A reply carries the program
// only with echo 0x10, and results with execute 0x04. Create 0x02 adds frequency and priority.
// Both lengths come before both blocks of bytes, so 0x14 with 2 and 3 bytes ends its head in 00 02
// 00 03.
TEST(DUQ_Message, PresenceRulesOverTheActions) {
  struct Case {
    const char* name;
    uint16_t actions;
    uint8_t status;
    size_t programBytes, resultBytes;
    const char* head;  // the bytes before program and result bytes
  } cases[] = {
      {"request, execute", 0x05, 0, 3, 0, "00 05 00 07 00 03"},
      {"reply, execute", 0x04, 0, 0, 300, "00 04 00 00 07 01 2C"},
      {"reply, execute, echo", 0x14, 1, 2, 3, "00 14 01 00 07 00 02 00 03"},
      {"reply, create and replace", 0x22, 0, 0, 0, "00 22 00 00 07 09 04"},
      {"request, create", 0x03, 0, 2, 0, "00 03 00 07 09 04 00 02"},
      {"reply, nothing", 0x00, 5, 0, 0, "00 00 05 00 07"},
      {"request, 0x8000 program", 0x01, 0, 0x8000, 0, "00 01 00 07 80 00 80 00"},
      {"request, 0x7FFF program", 0x01, 0, 0x7FFF, 0, "00 01 00 07 7F FF"},
      {"reply, execute, 0x8000 results", 0x04, 0, 0, 0x8000, "00 04 00 00 07 80 00 80 00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DUQ_MessageImpl m;
    // Fields that the actions exclude are set as well. Frequency 9 must not appear in the 0x05
    // case, for example.
    m.SetActions(c.actions);
    m.SetStatus(c.status);
    m.SetPid(7);
    m.SetFrequency(9);
    m.SetPriority(4);
    const auto program = Filled(c.programBytes, 0x10);
    const auto results = Filled(c.resultBytes, 0x80);
    m.SetProgram(static_cast<uint32_t>(program.size()), program.data());
    m.SetResults(static_cast<uint32_t>(results.size()), results.data());
    ByteWriter out;
    m.Encode(out);
    auto want = Bytes(c.head);
    want.insert(want.end(), program.begin(), program.end());
    want.insert(want.end(), results.begin(), results.end());
    const auto bytes = out.Take();
    EXPECT_EQ(want, bytes);
    EXPECT_EQ(bytes.size(), m.Length());

    DUQ_Message again;
    ByteReader in(bytes.data(), bytes.size());
    again.Decode(in);
    // Without this check, a decoder that stops before the results' last bytes could go unnoticed
    // until the second encoding.
    EXPECT_TRUE(in.AtEnd());
    EXPECT_EQ(bytes.size(), again.Length());
    ByteWriter out2;
    again.Encode(out2);
    EXPECT_EQ(bytes, out2.Take());
  }
}

TEST(DUQ_Message, FreshMessage) {
  DUQ_Message m;
  // Actions 0 is a reply that does nothing: 2 bytes of actions, 1 of status and 2 of PID.
  EXPECT_EQ(5u, m.Length());
  ByteWriter out;
  m.Encode(out);
  EXPECT_EQ("00 00 00 00 00", Hex(out.Take()));
}

TEST(DUQ_Message, EveryCutRaisesUnderflow) {
  CaptureErr err;
  // 0x36 is a reply with create, execute, echo and replace, so each optional field is present and
  // some cut falls inside it. Unlike ReadBody, Decode also raises on an empty input.
  const auto full = Bytes("00 36 01 00 07 09 04 00 02 00 03 AA BB 01 02 03");
  for (size_t n = 0; n < full.size(); ++n) {
    DUQ_Message m;
    ByteReader in(full.data(), n);
    EXPECT_THROW(m.Decode(in), UnderflowStream) << n;
  }
}

TEST(DUQ_Message, Print) {
  DUQ_MessageImpl m;
  m.SetActions(0x36);
  m.SetStatus(9);
  m.SetPid(7);
  m.SetFrequency(3);
  m.SetPriority(1);
  const uint8_t p[2] = {0xAA, 0x0B};
  m.SetProgram(2, p);
  m.SetResults(1, p);
  EXPECT_EQ(
      "\nPID: 7  FREQ: 3  PRIORITY: 1  STATUS: Unknown(9)  ACTIONS:  create execute echo replace"
      "\nprog: aa 0b \nres: aa ",
      Printed(m, true));
  m.SetStatus(6);
  // 0x4B contains the request bit, so the status 6 set just before is not printed.
  m.SetActions(0x4B);
  EXPECT_EQ("\nPID: 7  FREQ: 3  PRIORITY: 1  ACTIONS:  request| create destroy destroy all mine",
            Printed(m, false));
}

}  // namespace
