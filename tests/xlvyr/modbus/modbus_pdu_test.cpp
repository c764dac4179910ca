/*
 * Checks the Modbus PDU encoder and decoder byte for byte, with no connection involved. On the way
 * out, Pdu() builds a descriptor and Encode() turns it into bytes that are compared with a literal
 * frame. On the way in, Decode() feeds a literal reply to the decoder and hands back the result
 * code, the filled descriptor and the value area. Both helpers fill their output with an 0xEE
 * pattern first, so a test can tell what was written from what was left alone.
 */
#include "xlvyr/modbus/modbus_pdu.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace XLVYR {
namespace {

using Bytes = std::vector<uint8_t>;

// Takes the PDU by reference because the encoder writes back to it: the function code, the flags
// and, for a single coil, the value itself. Cutting the buffer to out.position leaves just the
// bytes the encoder moved past, so the 0xEE filler never reaches a comparison of a good frame.
int32_t Encode(ModbusPdu& pdu, Bytes& bytes, uint32_t room = 256) {
  bytes.assign(room, 0xEE);
  ByteBuffer out(bytes.data(), room);
  const int32_t result = EncodeModbusPdu(pdu, out);
  bytes.resize(out.position);
  return result;
}

// The data pointer is only borrowed, so the array behind it must outlive the PDU. Registers are
// zero-based here: start 99 travels as 00 63. For a scattered read, data holds the addresses to
// read instead of values to write.
ModbusPdu Pdu(uint32_t flags, uint16_t table, uint16_t start, uint16_t count,
              uint16_t* data = nullptr) {
  ModbusPdu pdu;
  pdu.flags = flags;
  pdu.number = table;
  pdu.start = start;
  pdu.count = count;
  pdu.data = data;
  return pdu;
}

TEST(ModbusPduEncode, RequestBytesOfEveryFunction) {
  // A coil that is not zero goes out as FF 00, whatever its number. The encoder stores that 0xFF00
  // back into this array, so it cannot be shared with a case that expects 7.
  uint16_t seven[] = {7};
  uint16_t zero[] = {0};
  // Coils are packed lowest bit first: 1,0,1,1,0,0,0,1 sets bits 0, 2, 3 and 7, which gives 0x8D,
  // and the remaining 0,1 gives 0x02.
  uint16_t coils[10] = {1, 0, 1, 1, 0, 0, 0, 1, 0, 1};
  // Registers travel high byte first. The single-register case passes a count of 2 with this
  // array, yet only 0x1234 is sent.
  uint16_t regs[] = {0x1234, 0xABCD};
  // Three addresses give a length byte of 8: two bytes for the 0x04 and the transmission number
  // 0x41, then two for each address, 499 being 01 F3.
  uint16_t addresses[] = {9, 499, 500};
  // The second word is sent first, so these two come out as 12 34 56 78. Of the count 0x1FF only
  // the low byte FF follows.
  uint16_t word101[] = {0x5678, 0x1234};
  struct Case {
    const char* what;
    ModbusPdu pdu;
    Bytes want;
    // Whether kPduRegisterValues is set after encoding. In this table only the write of several
    // coils ends without it; reads of coils and single coil writes have it.
    bool registerValues;
  } cases[] = {
      {"read holding", Pdu(kPduRead, 4, 99, 10), {0x03, 0x00, 0x63, 0x00, 0x0A}, true},
      {"read input", Pdu(kPduRead, 3, 0, 2), {0x04, 0x00, 0x00, 0x00, 0x02}, true},
      {"read coils", Pdu(kPduRead, 0, 1, 16), {0x01, 0x00, 0x01, 0x00, 0x10}, true},
      {"read inputs", Pdu(kPduRead, 1, 2, 3), {0x02, 0x00, 0x02, 0x00, 0x03}, true},
      {"single coil",
       Pdu(kPduWrite | kPduSingleWrite, 0, 5, 1, seven),
       {0x05, 0x00, 0x05, 0xFF, 0x00},
       true},
      {"single coil off",
       Pdu(kPduWrite | kPduSingleWrite, 0, 5, 1, zero),
       {0x05, 0x00, 0x05, 0x00, 0x00},
       true},
      {"single register",
       Pdu(kPduWrite | kPduSingleWrite, 4, 9, 2, regs),
       {0x06, 0x00, 0x09, 0x12, 0x34},
       true},
      {"coils",
       Pdu(kPduWrite, 0, 19, 10, coils),
       {0x0F, 0x00, 0x13, 0x00, 0x0A, 0x02, 0x8D, 0x02},
       false},
      {"registers",
       Pdu(kPduWrite, 4, 1, 2, regs),
       {0x10, 0x00, 0x01, 0x00, 0x02, 0x04, 0x12, 0x34, 0xAB, 0xCD},
       true},
      {"diagnostics",
       Pdu(kPduDiagnostics, 0x0004, 0xA537, 0),
       {0x08, 0x00, 0x04, 0xA5, 0x37},
       true},
      {"scattered",
       Pdu(kPduScatteredRead, 0x41, 0, 3, addresses),
       {0x64, 0x08, 0x04, 0x41, 0x00, 0x09, 0x01, 0xF3, 0x01, 0xF4},
       true},
      {"function 101",
       Pdu(kPduFunction101, 0x0102, 0, 0x1FF, word101),
       {0x65, 0x01, 0x02, 0x12, 0x34, 0x56, 0x78, 0xFF},
       true},
  };
  // The loop variable is not const because encoding changes the PDU.
  for (auto& c : cases) {
    Bytes bytes;
    ASSERT_EQ(kPduOk, Encode(c.pdu, bytes)) << c.what;
    EXPECT_EQ(c.want, bytes) << c.what;
    EXPECT_EQ(c.want[0], c.pdu.functionCode) << c.what;
    EXPECT_EQ(c.registerValues, (c.pdu.flags & kPduRegisterValues) != 0) << c.what;
  }
  EXPECT_EQ(0xFF00, seven[0]) << "the coil value is left as sent";

  // For a file record, the table argument is the file number and the count is the number of
  // registers. The length byte 07 covers the seven bytes behind it.
  ModbusPdu file = Pdu(kPduFileRecordRead, 3, 0, 12);
  file.record = 0x10009;  // only the low 16 bits travel
  Bytes bytes;
  ASSERT_EQ(kPduOk, Encode(file, bytes));
  EXPECT_EQ((Bytes{0x14, 0x07, 0x06, 0x00, 0x03, 0x00, 0x09, 0x00, 0x0C}), bytes);
}

TEST(ModbusPduEncode, RefusesWhatCannotBeSent) {
  // Large enough for the biggest write below, 1969 coils, so those cases are refused for their
  // count and not for lack of data.
  std::vector<uint16_t> many(2000, 1);
  struct Case {
    const char* what;
    ModbusPdu pdu;
    // A register read takes five bytes, so a room of 4 is one byte short. The other cases get the
    // full 256 and must fail for their own reason.
    uint32_t room;
  } cases[] = {
      {"read of table 2", Pdu(kPduRead, 2, 0, 1), 256},
      {"write of input registers", Pdu(kPduWrite, 3, 0, 1, many.data()), 256},
      {"unknown kind", Pdu(6, 4, 0, 1), 256},
      {"126 registers", Pdu(kPduRead, 4, 0, 126), 256},
      {"2001 coils", Pdu(kPduRead, 0, 0, 2001), 256},
      {"124 registers written", Pdu(kPduWrite, 4, 0, 124, many.data()), 256},
      {"1969 coils written", Pdu(kPduWrite, 0, 0, 1969, many.data()), 256},
      {"127 scattered addresses", Pdu(kPduScatteredRead, 1, 0, 127, many.data()), 256},
      {"write without data", Pdu(kPduWrite | kPduSingleWrite, 4, 0, 1), 256},
      {"buffer too small", Pdu(kPduRead, 4, 0, 1), 4},
      {"no room at all", Pdu(kPduRead, 4, 0, 1), 0},
  };
  for (auto& c : cases) {
    Bytes bytes;
    EXPECT_EQ(kPduCannotEncode, Encode(c.pdu, bytes, c.room)) << c.what;
  }
  // The limits themselves still go out; 123 registers fill 252 bytes of the 256.
  ModbusPdu full = Pdu(kPduWrite, 4, 0, 123, many.data());
  Bytes bytes;
  ASSERT_EQ(kPduOk, Encode(full, bytes));
  // Six bytes come before the values: function code, two of start, two of count and the byte
  // count. The 123 registers add 246.
  EXPECT_EQ(6u + 246u, bytes.size());
  EXPECT_EQ(246, bytes[5]);
}

// pdu.data points into values. Returning or moving the struct keeps that storage, but a copy's
// pdu.data would still point into the original.
struct Decoded {
  int32_t result;
  ModbusPdu pdu;
  std::vector<uint16_t> values;
};

// A requestFunction of 0 means the reply is taken as an answer to its own function code. Pass the
// code that was asked for to test exceptions, whose first byte differs from it.
Decoded Decode(const Bytes& reply, uint8_t requestFunction = 0) {
  Decoded d;
  d.values.assign(kModbusReplyValues, 0xEEEE);
  Bytes copy = reply;
  d.pdu.data = d.values.data();
  // Set beforehand on purpose: the decoder has to remove this flag for replies that do not come
  // from a single write.
  d.pdu.flags = kPduSingleWrite;
  d.pdu.functionCode = copy.empty() ? 0 : copy[0];
  // The function code has already been handed over in the PDU, so reading starts at offset 1,
  // behind it.
  ByteBuffer in(copy.data(), static_cast<uint32_t>(copy.size()), 1);
  d.result = DecodeModbusPdu(d.pdu, in, requestFunction ? requestFunction : d.pdu.functionCode);
  return d;
}

TEST(ModbusPduDecode, RepliesOfEveryFunction) {
  struct Case {
    const char* what;
    Bytes reply;
    uint32_t kind;
    // These come from the reply alone. A read reply carries no address, so start is 0, and a coil
    // count is a multiple of eight: one byte gives 8 however many coils were wanted.
    uint16_t number, start, count;
    // Only the values listed are compared, so an empty list checks none. Bits unpack lowest first:
    // 80 01 sets entries 7 and 8.
    std::vector<uint16_t> values;
  } cases[] = {
      {"holding", {0x03, 0x04, 0x00, 0x01, 0xFF, 0xFE}, kPduRead, 4, 0, 2, {0x0001, 0xFFFE}},
      {"input", {0x04, 0x02, 0x12, 0x34}, kPduRead, 3, 0, 1, {0x1234}},
      {"no registers", {0x03, 0x00}, kPduRead, 4, 0, 0, {}},
      {"coils", {0x01, 0x01, 0x05}, kPduRead, 0, 0, 8, {1, 0, 1, 0, 0, 0, 0, 0}},
      {"inputs",
       {0x02, 0x02, 0x80, 0x01},
       kPduRead,
       1,
       0,
       16,
       {0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0}},
      {"single coil", {0x05, 0x00, 0x05, 0xFF, 0x00}, kPduWrite, 0, 5, 1, {0xFF00}},
      {"single register", {0x06, 0x00, 0x09, 0x12, 0x34}, kPduWrite, 4, 9, 1, {0x1234}},
      {"coils written", {0x0F, 0x00, 0x13, 0x00, 0x0A}, kPduWrite, 0, 0x13, 10, {}},
      {"registers written", {0x10, 0x00, 0x01, 0x00, 0x02}, kPduWrite, 4, 1, 2, {}},
      {"diagnostics", {0x08, 0x00, 0x04, 0xA5, 0x37}, kPduDiagnostics, 4, 0xA537, 0, {}},
      {"file record",
       {0x14, 0x06, 0x05, 0x06, 0x0D, 0xFE, 0x00, 0x20},
       kPduFileRecordRead,
       0,
       0,
       2,
       {0x0DFE, 0x0020}},
      {"scattered",
       {0x64, 0x06, 0x04, 0x41, 0x00, 0x01, 0x00, 0x02},
       kPduScatteredRead,
       0x41,
       0,
       2,
       {1, 2}},
  };
  for (const auto& c : cases) {
    const Decoded d = Decode(c.reply);
    ASSERT_EQ(kPduOk, d.result) << c.what;
    EXPECT_EQ(c.kind, d.pdu.flags & kPduKindMask) << c.what;
    EXPECT_EQ(c.number, d.pdu.number) << c.what;
    EXPECT_EQ(c.start, d.pdu.start) << c.what;
    EXPECT_EQ(c.count, d.pdu.count) << c.what;
    for (size_t i = 0; i < c.values.size(); ++i) EXPECT_EQ(c.values[i], d.values[i]) << c.what;
    const bool single = c.reply[0] == 5 || c.reply[0] == 6;
    EXPECT_EQ(single, (d.pdu.flags & kPduSingleWrite) != 0) << c.what;
    // Replies to coil writes still count as register values here. Only the two bit reads,
    // functions 1 and 2, leave the flag off.
    const bool bits = c.reply[0] == 1 || c.reply[0] == 2;
    EXPECT_EQ(!bits, (d.pdu.flags & kPduRegisterValues) != 0) << c.what;
  }
}

// Seventeen bytes carry 136 bits, of which the first 125 are kept. The reply is still accepted,
// and entry 125 keeps its filler.
TEST(ModbusPduDecode, CoilValuesStopAt125) {
  Bytes reply = {0x01, 17};
  reply.insert(reply.end(), 17, 0xFF);
  const Decoded d = Decode(reply);
  ASSERT_EQ(kPduOk, d.result);
  EXPECT_EQ(125, d.pdu.count);
  EXPECT_EQ(1, d.values[124]);
  EXPECT_EQ(0xEEEE, d.values[125]);
}

TEST(ModbusPduDecode, ExceptionReplies) {
  // An exception reply repeats the function code with the top bit set, 0x03 becoming 0x83.
  // Decoding it succeeds, so a caller must look at functionCode to tell it from data.
  const Decoded d = Decode({0x83, 0x02}, 0x03);
  EXPECT_EQ(kPduOk, d.result);
  EXPECT_EQ(2, d.pdu.number & 0xFF);
  EXPECT_EQ(0x83, d.pdu.functionCode);
  // An exception to another function answers nothing of this request.
  EXPECT_EQ(kPduShortReply, Decode({0x84, 0x02}, 0x03).result);
  // Without its top bit 0x90 is 0x10, which is not the 0x64 that was asked for.
  EXPECT_EQ(kPduShortReply, Decode({0x90, 0x02}, 0x64).result);
  EXPECT_EQ(kPduOk, Decode({0x83}, 0x03).result) << "the code byte is optional";
}

TEST(ModbusPduDecode, ShortOrMismatchedRepliesYieldNothing) {
  struct Case {
    const char* what;
    Bytes reply;
    // A known function with the wrong length gives kPduShortReply, and that includes a reply with
    // more bytes than its count announces. A code the decoder does not know gives
    // kPduUnsupportedFunction.
    int32_t result;
  } cases[] = {
      {"odd byte count", {0x03, 0x05, 1, 2, 3, 4, 5}, kPduShortReply},
      {"count beyond the bytes", {0x03, 0x04, 0x00, 0x01}, kPduShortReply},
      {"count short of the bytes", {0x03, 0x02, 0x00, 0x01, 0x00, 0x02}, kPduShortReply},
      {"no byte count", {0x04}, kPduShortReply},
      {"coil count beyond the bytes", {0x01, 0x03, 0xFF}, kPduShortReply},
      {"single write cut", {0x06, 0x00, 0x09, 0x12}, kPduShortReply},
      {"multiple write cut", {0x10, 0x00, 0x01, 0x00}, kPduShortReply},
      {"diagnostics cut", {0x08, 0x00}, kPduShortReply},
      {"file length 0", {0x14, 0x01, 0x00, 0x06}, kPduShortReply},
      {"file length even", {0x14, 0x03, 0x02, 0x06, 0x00}, kPduShortReply},
      {"file values missing", {0x14, 0x06, 0x05, 0x06, 0x0D, 0xFE}, kPduShortReply},
      {"scattered odd", {0x64, 0x03, 0x04, 0x41, 0x00}, kPduShortReply},
      {"scattered cut", {0x64, 0x06, 0x04, 0x41, 0x00, 0x01}, kPduShortReply},
      {"scattered below 2", {0x64, 0x00}, kPduShortReply},
      {"function 7", {0x07, 0x00}, kPduUnsupportedFunction},
      {"function 0", {0x00}, kPduUnsupportedFunction},
  };
  for (const auto& c : cases) {
    const Decoded d = Decode(c.reply);
    EXPECT_EQ(c.result, d.result) << c.what;
    // Replies to single writes are exempt, so a cut one may leave something in the first value.
    if (c.reply[0] != 0x05 && c.reply[0] != 0x06) {
      EXPECT_EQ(0xEEEE, d.values[0]) << c.what << ": nothing that did not arrive";
    }
  }
}

// The bytes of function 101 are kept in the order they arrived, with a length byte in front, and
// count is in words, rounded up. Seven stored bytes therefore make a count of 4.
TEST(ModbusPduDecode, Function101KeepsBytes) {
  {
    // With a single byte behind the function code there is no length to read. The byte is data,
    // and a length of 1 is put before it.
    const Decoded d = Decode({0x65, 0x09});
    ASSERT_EQ(kPduOk, d.result);
    const auto* bytes = reinterpret_cast<const uint8_t*>(d.values.data());
    EXPECT_EQ(1, bytes[0]);
    EXPECT_EQ(9, bytes[1]);
    EXPECT_EQ(1, d.pdu.count);
    EXPECT_EQ(kPduFunction101, d.pdu.flags & kPduKindMask);
  }
  {
    const Decoded d = Decode({0x65, 0x06, 1, 2, 3, 4, 5, 6});
    ASSERT_EQ(kPduOk, d.result);
    const auto* bytes = reinterpret_cast<const uint8_t*>(d.values.data());
    EXPECT_EQ((Bytes{6, 1, 2, 3, 4, 5, 6}), Bytes(bytes, bytes + 7));
    EXPECT_EQ(4, d.pdu.count);
  }
  // A length byte of 9 with only six bytes behind it is refused.
  EXPECT_EQ(kPduShortReply, Decode({0x65, 0x09, 1, 2, 3, 4, 5, 6}).result);
}

TEST(ModbusPduDecode, LongestRepliesStayInsideTheValueArea) {
  // 254 is the largest even byte count that fits in one byte, and gives 127 registers.
  Bytes holding = {0x03, 254};
  holding.insert(holding.end(), 254, 0x11);
  const Decoded h = Decode(holding);
  ASSERT_EQ(kPduOk, h.result);
  EXPECT_EQ(127, h.pdu.count);

  // The length byte and 255 data bytes make 256 bytes, or 128 words. Entry 127 is the last one
  // written, so the value area needs at least 128 entries.
  Bytes f101 = {0x65, 255};
  f101.insert(f101.end(), 255, 0x22);
  const Decoded f = Decode(f101);
  ASSERT_EQ(kPduOk, f.result);
  EXPECT_EQ(128, f.pdu.count);
  EXPECT_EQ(0x2222, f.values[127]);
}

}  // namespace
}  // namespace XLVYR
