/*
 * Pins the wire form, the printed text and the accessor rules of the node-message bodies. A table
 * of hex texts drives the main round trip: each text is decoded through ReadBody, checked for its
 * class, type and length, encoded back to the same bytes, printed and cloned. The same table, cut
 * at each length, feeds the underflow test. The remaining tests cover what a table row cannot
 * show: refused lengths, the nesting limit, poll flags, accessors called on the wrong body, and
 * lengths after changes.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "nmm/nmm_mesg.h"
#include "nmm_test_util.h"

using namespace nmm_test;

namespace {

// One body and what is expected of it. The bytes serve as input and as expected output, so they
// must be in the form the encoder writes, with node addresses in four bytes.
struct BodyCase {
  const char* name;
  const char* bytes;
  uint8_t type;
  // The answer of GetLength, which is not the byte count for each body: the password case has 5
  // bytes and answers 3, and the system response has 6 bytes and answers 3.
  uint32_t length;
  const char* print;  // without contents
  bool (*isClass)(NodeMessage&);
};

// In the full time case, the four bytes after 01 11 are 0 seconds, printed as the start of 1970,
// and 00 00 03 E8 is 1000 microseconds, printed as 001000. In the poll case, 80 00 00 07 is the
// node, then come frequency 5, priority 9 and flags 0C, and the program body follows without a
// service byte of its own.
const BodyCase kBodies[] = {
    {"program", "01 00 00 05 00 07 00 03 AA BB CC", 0, 11,
     " type:  0\nPID: 7  ACTIONS:  request| execute",
     [](NodeMessage& m) { return m.AsDUQ_MessageIncluded() != nullptr; }},
    {"verbatim", "01 01 00 00 00 03 61 62 63", 1, 9, "\nVERBATIM PACKET\tBUFFERLEN: 3\n",
     [](NodeMessage& m) { return m.AsVerbatimIncluded() != nullptr; }},
    {"buffer", "01 02 00 00 00 00", 2, 6, "\nUPGRADE PACKET\tBUFFERLEN: 0\n",
     [](NodeMessage& m) { return m.AsBufferIncluded() != nullptr; }},
    {"time", "01 10", 16, 2, " type: 10",
     [](NodeMessage& m) { return m.AsTimeMessageIncluded() != nullptr; }},
    {"full time", "01 11 00 00 00 00 00 00 03 E8", 17, 10,
     " type: 11Thu Jan  1 00:00:00 1970\n001000\n",
     [](NodeMessage& m) { return m.AsTimeMessageIncludedFull() != nullptr; }},
    {"clear", "01 12 80 05 00 03", 18, 6, " type: 12 3.5.0",
     [](NodeMessage& m) { return m.AsClearDUQ_Messages() != nullptr; }},
    {"channel use", "01 18", 24, 2, " type: 18",
     [](NodeMessage& m) { return m.AsXLUseChannelMessage() != nullptr; }},
    {"password", "01 1F 06 AB CD", 31, 3, " bad 2BytePasswd\n",
     [](NodeMessage& m) { return dynamic_cast<ChangePasswordMessage*>(&m) != nullptr; }},
    {"good 8-byte password", "01 1F 05 01 02 03 04 05 06 07 08", 31, 9, " 8BytePasswd\n",
     [](NodeMessage& m) { return dynamic_cast<ChangePasswordMessage*>(&m) != nullptr; }},
    {"cttp", "01 50 00 04 DE AD", 80, 6, "\nCTTP PACKET\tBUFFERLEN: 4\n",
     [](NodeMessage& m) { return m.AsCTTPIncluded() != nullptr; }},
    {"cttp of its size alone", "01 50 00 02", 80, 4, "\nCTTP PACKET\tBUFFERLEN: 2\n",
     [](NodeMessage& m) { return m.AsCTTPIncluded() != nullptr; }},
    {"system response", "01 FF 02 FF 01 10", 255, 3, "Timeout Original( type: 10\n",
     [](NodeMessage& m) { return dynamic_cast<SystemResponse*>(&m) != nullptr; }},
    {"empty system response", "01 FF 09 00", 255, 1, "Unknown(9) Original(<null>\n",
     [](NodeMessage& m) { return dynamic_cast<SystemResponse*>(&m) != nullptr; }},
    {"poll", "02 80 00 00 07 05 09 0C 00 00 05 00 07 00 00", 0, 15,
     "\n***** Poll Message:\nNode:  7.0.0 freq:  5 priority:  9 service: 12 Awaken  AlterFreq"
     " type:  0\nPID: 7  ACTIONS:  request| execute\n*****",
     [](NodeMessage& m) { return m.AsPollDUQ_Message() != nullptr; }},
};

class NodeBodies : public ::testing::Test {
 protected:
  // The full time body prints local time, so the expected text holds only in a fixed zone. tzset
  // makes the C library take up the changed variable.
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
  }
};

TEST_F(NodeBodies, DecodeEncodeAndPrint) {
  for (const BodyCase& c : kBodies) {
    SCOPED_TRACE(c.name);
    const auto bytes = Bytes(c.bytes);
    auto body = ReadBody(bytes);
    ASSERT_NE(nullptr, body);
    EXPECT_TRUE(c.isClass(*body));
    EXPECT_EQ(c.type, body->GetMessageIncludedType());
    EXPECT_EQ(c.length, body->GetLength());
    EXPECT_EQ(c.bytes, Hex(Encoded(*body)));
    EXPECT_EQ(c.print, Printed(*body));
    // The clone must encode to the same bytes without help from the table, which shows that it
    // carries the contents too and not just the type.
    std::unique_ptr<NodeMessage> copy(body->Clone());
    EXPECT_EQ(c.bytes, Hex(Encoded(*copy)));
  }
}

// Starts at one byte, because an empty input is no error: it gives a null body, as the last line
// checks. The captured stream must show that a throw also reports its source path.
TEST_F(NodeBodies, EveryCutRaisesUnderflowOrReadsLess) {
  CaptureErr err;
  for (const BodyCase& c : kBodies) {
    const auto full = Bytes(c.bytes);
    for (size_t n = 1; n < full.size(); ++n) {
      std::vector<uint8_t> cut(full.begin(), full.begin() + static_cast<long>(n));
      EXPECT_THROW(ReadBody(cut), UnderflowStream) << c.name << " cut at " << n;
    }
  }
  EXPECT_NE(std::string::npos, err.Text().find("\nThrow in src/nmm/"));
  EXPECT_EQ(nullptr, ReadBody({}));
}

TEST_F(NodeBodies, ContentsPrintTheBytes) {
  EXPECT_EQ("\nVERBATIM PACKET\tBUFFERLEN: 3\nabc\n",
            Printed(*ReadBody(Bytes("01 01 00 00 00 03 61 62 63")), true));
  EXPECT_EQ(" type:  0\nPID: 7  ACTIONS:  request| execute\nprog: aa bb cc ",
            Printed(*ReadBody(Bytes("01 00 00 05 00 07 00 03 AA BB CC")), true));
}

// The service byte is judged before more is read: 00 alone gives a null body, while 01 alone, a
// cut of the table's cases, raises underflow. An unknown type under service 1 is also reported on
// the error stream, in decimal.
TEST_F(NodeBodies, UnknownServiceOrTypeGivesNoBody) {
  CaptureErr err;
  EXPECT_EQ(nullptr, ReadBody(Bytes("01 07")));
  EXPECT_EQ(" NMm_Service = 1 NMm_MessageIncludedType = 7\n", err.Text());
  EXPECT_EQ(nullptr, ReadBody(Bytes("03 00")));
  EXPECT_EQ(nullptr, ReadBody(Bytes("00")));
}

TEST_F(NodeBodies, HostileLengthsAreRefused) {
  CaptureErr err;
  // The CTTP size counts its own 2 bytes, so 00 02 is the smallest one accepted and appears in the
  // table above. In the program and result lengths, a set top bit marks the four-byte form, so FF
  // FF FF FF asks for 0x7FFFFFFF bytes.
  const char* cases[] = {
      "01 50 00 00",                       // a CTTP size below its own 2 bytes
      "01 50 00 01",                       //
      "01 50 FF FF 00",                    // a size beyond the input
      "01 01 FF FF FF FF 00",              // a byte count of 4 GiB
      "01 02 7F FF FF FF",                 //
      "01 00 00 05 00 07 FF FF FF FF",     // a program length beyond the input
      "01 00 00 04 00 00 07 FF FF FF FF",  // a result length beyond the input
      "01 1F 04 01 02",                    // an 8-byte password cut short
  };
  for (const char* c : cases) EXPECT_THROW(ReadBody(Bytes(c)), UnderflowStream) << c;
}

TEST_F(NodeBodies, SystemResponsesNestBoundedly) {
  CaptureErr err;
  // Each level puts a system response of four bytes in front, its FF saying that an original body
  // follows. Two levels give 01 FF 00 FF 01 FF 00 FF 01 10.
  auto nested = [](int levels) {
    std::string hex;
    for (int i = 0; i < levels; ++i) hex += "01 FF 00 FF ";
    return Bytes(hex + "01 10");
  };
  auto eight = ReadBody(nested(NodeMessage::kMaxNesting));
  ASSERT_NE(nullptr, eight);
  // Each level adds 1 to the length of the time body inside, which is 2. One level therefore gives
  // 3, as in the table.
  EXPECT_EQ(static_cast<uint32_t>(NodeMessage::kMaxNesting) + 2, eight->GetLength());
  // These inputs are complete, so it is the depth that is refused and not a missing byte.
  EXPECT_THROW(ReadBody(nested(NodeMessage::kMaxNesting + 1)), UnderflowStream);
  EXPECT_THROW(ReadBody(nested(100)), UnderflowStream);
}

TEST_F(NodeBodies, WrongRepeatedTypeByte) {
  for (auto* body :
       std::initializer_list<NodeMessage*>{new ChangePasswordMessage, new SystemResponse}) {
    std::unique_ptr<NodeMessage> own(body);
    // Holds neither 1F nor FF, the types of the two bodies. Decode is called directly, since
    // Create picks the class by the type byte and would not pair these bytes with them.
    const auto bytes = Bytes("01 10 00 00");
    ByteReader in(bytes.data(), bytes.size());
    try {
      body->Decode(in);
      ADD_FAILURE();
    } catch (const ZEMT_Exception& e) {
      EXPECT_EQ("Unexpected message type", e.Message());
    }
  }
}

TEST_F(NodeBodies, PollRules) {
  // The node comes in its two-byte form here: 00 07, then frequency 0, priority 5 and flags 0,
  // then the program body.
  auto poll = ReadBody(Bytes("02 00 07 00 05 00 00 00 05 00 07 00 00"));
  ASSERT_NE(nullptr, poll);
  EXPECT_EQ(3, poll->GetFrequency());  // 0 reads as 3
  EXPECT_EQ(5, poll->GetPollPriority());
  EXPECT_EQ(0, poll->GetMessageIncludedType());
  EXPECT_EQ(7, poll->AsPollDUQ_Message()->Node().Value());
  poll->SetSleep();
  EXPECT_TRUE(poll->IsSleep());
  EXPECT_FALSE(poll->IsAwaken());
  poll->SetAwaken();
  EXPECT_TRUE(poll->IsAwaken());
  // Exactly 0x04 is left, so waking also removes what SetSleep had set.
  EXPECT_EQ(0x04, poll->GetPollFlags());
  poll->SetFrequency(0);
  EXPECT_EQ(3, poll->GetFrequency());
  // Setting a frequency adds 0x08 and leaves the awaken bit 0x04 alone, even when the given 0 is
  // stored as 3.
  EXPECT_EQ(0x0C, poll->GetPollFlags());
}

TEST_F(NodeBodies, AccessorsOfTheWrongBodyRaise) {
  auto time = ReadBody(Bytes("01 10"));
  EXPECT_THROW(time->GetPID(), NoDUQ_MessageIncluded);
  EXPECT_THROW(time->SetActions(1), NoDUQ_MessageIncluded);
  EXPECT_THROW(time->ClearProgram(), NoDUQ_MessageIncluded);
  EXPECT_THROW(time->GetFrequency(), NoPollDUQ_Message);
  auto program = ReadBody(Bytes("01 00 00 05 00 07 00 00"));
  EXPECT_THROW(program->GetFrequency(), NoPollDUQ_Message);
  EXPECT_THROW(program->SetSleep(), NoPollDUQ_Message);
  // A body of the right class that holds no message yet counts only its service and type bytes,
  // and its accessors raise like those of a wrong body.
  DUQ_MessageIncluded empty;
  EXPECT_EQ(2u, empty.GetLength());
  EXPECT_THROW(empty.GetActions(), NoDUQ_MessageIncluded);
}

TEST_F(NodeBodies, ProgramAccessorsKeepLengthsCurrent) {
  auto body = ReadBody(Bytes("01 00 00 05 00 07 00 03 AA BB CC"));
  // The mode replaces the bits of 0x0E and keeps the request bit: 0x05 with mode 14 becomes 0x0F,
  // and with mode 4 it returns to 0x05. The result is 1 for a change and -1 when the mode was
  // already set.
  EXPECT_EQ(1, body->SetActionMode(14));
  EXPECT_EQ(0x0F, body->GetActions());
  EXPECT_EQ(-1, body->SetActionMode(14));
  EXPECT_EQ(1, body->SetActionMode(4));
  EXPECT_EQ(0x05, body->GetActions());
  EXPECT_EQ(-1, body->SetActionMode(4));
  EXPECT_EQ(0x05, body->GetActions());
  body->SetActions(0x14);  // a reply with echo: status and result length appear
  EXPECT_EQ(2u + 2 + 1 + 2 + 2 + 2 + 3, body->GetLength());
  EXPECT_EQ(Encoded(*body).size(), body->GetLength());
  body->ClearProgram();
  EXPECT_EQ(Encoded(*body).size(), body->GetLength());
  // With echo set, the program length stays on the wire as 00 00 after the program bytes are gone,
  // so the 14 bytes shrink by 3 to 11.
  EXPECT_EQ("01 00 00 14 00 00 07 00 00 00 00", Hex(Encoded(*body)));
  body->SetStatus(4);
  body->SetPID(9);
  body->SetPriority(2);
  EXPECT_EQ(4, body->GetStatus());
  EXPECT_EQ(9, body->GetPID());
  EXPECT_EQ(2, body->GetPriority());
}

TEST_F(NodeBodies, NewFullTimeHoldsTheCurrentTime) {
  const uint32_t before = static_cast<uint32_t>(time(nullptr));
  TimeMessageIncludedFull t;
  EXPECT_GE(t.Seconds(), before);
  // Allows for the clock moving on between the two readings. The microseconds hold whole
  // milliseconds only.
  EXPECT_LE(t.Seconds(), before + 2);
  EXPECT_EQ(0u, t.Microseconds() % 1000);
}

}  // namespace
