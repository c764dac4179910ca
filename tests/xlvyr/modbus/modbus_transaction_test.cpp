/*
 * Drives a ModbusTransaction from requests to answers without a device. Requests are added and
 * grouped into messages, GetFrame gives the bytes of each message, SetReply takes the answer to
 * one message by its index, and GetModbusResponse gives the outcome for one request. Message and
 * request indices are different things, since one message can serve several requests and one
 * request can need two messages. Tests adjust the shared configuration before they add requests,
 * because it decides the grouping. The trace tests compare the lines written on the way.
 */
#include "xlvyr/modbus/modbus_transaction.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "../message_of.h"
#include "../trace_capture.h"
#include "platform/host_settings.h"
#include "tools/clock.h"
#include "tools/format.h"
#include "xlvyr/modbus/modbus_formatter.h"

namespace XLVYR {
namespace {

using Bytes = std::vector<uint8_t>;

// The device ID 7 is the number that starts each trace line, as in 7:TX.
class Root : public XL::Transaction {
 public:
  int32_t GetDeviceID() override { return 7; }
};

std::string Hex(const Bytes& bytes) {
  std::string s;
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Room for a blank, two digits and the terminating NUL, which is the longest piece written.
    char h[4];
    std::snprintf(h, sizeof h, i ? " %02X" : "%02X", bytes[i]);
    s += h;
  }
  return s;
}

// A request: address, register count; count 1 reads one U16, more an array of words.
struct Read {
  // Only a pointer is kept, so the text must live until Add() has run.
  const char* address;
  uint16_t count = 1;
  // Keeps the read out of scattered messages even when the configuration allows them.
  bool forceContiguous = false;
};

// One transaction with its root and configuration. The root is declared before tx because tx is
// built from it. The configuration stays reachable through config, and changes made after
// SetConfig still take effect.
struct Tx {
  IRefPtr<XL::Transaction> root{new Root};
  IRefPtr<ModbusTransaction> tx{new ModbusTransaction(root.Get())};
  IRefPtr<TransactionConfig> config{new TransactionConfig};

  Tx() {
    tx->SetConfig(config);
    // A fixed time text makes trace lines comparable from run to run.
    tx->SetTimeText([] { return ZRString("20261226T221500"); });
  }

  // The mask is 0xFFFF and the not-available check is off, so a word comes back as it was sent.
  void Add(const Read& r) {
    const int32_t format = r.count == 1 ? MBF_U16_21 : MBF_U16_21_ARRAY;
    tx->AddModbusRequest(tx->CreateReadRequest(r.address, format, r.count, 0xFFFF, false, 0).Get(),
                         r.forceContiguous);
  }
  void AddAll(const std::vector<Read>& reads) {
    for (const Read& r : reads) Add(r);
  }

  // Asks for each frame in sending order. GetFrame also writes the TX trace line, so the trace
  // tests call this just for that effect.
  std::vector<std::string> Frames() {
    std::vector<std::string> frames;
    for (int32_t i = 0; i < tx->GetFrameCount(); ++i) {
      Bytes b;
      EXPECT_TRUE(tx->GetFrame(i, b));
      frames.push_back(Hex(b));
    }
    return frames;
  }

  // An empty reply is passed as a null pointer with size 0, which is how a link failure arrives.
  // SetReply raises an error for a reply that does not fit, so calls expected to fail are wrapped
  // in MessageOf.
  void Reply(int32_t i, const Bytes& bytes, XL::ResponseStatus status = XL::ResponseOkay) {
    tx->SetReply(i, status, bytes.empty() ? nullptr : bytes.data(),
                 static_cast<int32_t>(bytes.size()));
  }

  // What a meter answers to message i: register r holds 0x1000 + r.
  Bytes Answer(size_t i) const {
    // Builds replies for register reads only, not for coils or writes. A read of 2 from start 99
    // gives 03 04 10 63 10 64. A scattered reply must repeat the transmission number of its
    // message, or it is refused.
    const ModbusMessage& m = tx->Message(i);
    const uint32_t kind = m.pdu.flags & kPduKindMask;
    Bytes b;
    if (kind == kPduScatteredRead) {
      b = {100, static_cast<uint8_t>(2 * m.pdu.count + 2), 4, static_cast<uint8_t>(m.pdu.number)};
      // The addresses of a scattered message need not be consecutive, so each value is derived
      // from its own entry in data.
      for (uint16_t j = 0; j < m.pdu.count; ++j) Push(b, 0x1000 + m.data[j]);
    } else {
      b = {static_cast<uint8_t>(m.pdu.number == 3 ? 4 : 3), static_cast<uint8_t>(2 * m.pdu.count)};
      for (uint16_t j = 0; j < m.pdu.count; ++j) Push(b, 0x1000 + m.pdu.start + j);
    }
    return b;
  }
  // Sends the high byte first and drops anything above 16 bits.
  static void Push(Bytes& b, uint32_t word) {
    b.push_back(static_cast<uint8_t>(word >> 8));
    b.push_back(static_cast<uint8_t>(word));
  }

  void AnswerAll() {
    for (size_t i = 0; i < tx->MessageCount(); ++i) Reply(static_cast<int32_t>(i), Answer(i));
  }

  // The first word of request i's answer, or -1 - its error code.
  int64_t Word(size_t i) const {
    ModbusResponse* r = tx->GetModbusResponse(i);
    // Not answered yet. The number is far from -1, which stands for an error without an exception
    // code.
    if (!r) return -1000;
    // The low 16 bits are the exception code: exception 2 gives -3, and a time-out with code 0
    // gives -1. Register values are never negative, so they cannot be confused with these.
    if (r->Error() != 0) return -1 - static_cast<int64_t>(r->Error() & 0xFFFF);
    return static_cast<int64_t>(r->GetValue());
  }
};

// Each part of the grouping: the frames sent, in order, and which message answers each request.
TEST(ModbusTransactionGrouping, FramesAndAnsweringMessages) {
  struct Case {
    const char* what;
    // May be null, in which case the configuration keeps its defaults.
    std::function<void(TransactionConfig&)> configure;
    std::vector<Read> reads;
    std::vector<std::string> frames;
    // For each request, the indices of the messages whose replies it needs. An empty list means
    // that no message serves it.
    std::vector<std::vector<uint16_t>> answering;
  } cases[] = {
      {"adjacent reads share one message, a far one gets its own",
       nullptr,
       {{"400100", 2}, {"400102", 4}, {"400300", 2}},
       {"03 00 63 00 06", "03 01 2B 00 02"},
       {{0}, {0}, {1}}},
      {"MaxRequestRegisters 4 keeps them apart",
       [](TransactionConfig& c) { c.MaxRequestRegisters = 4; },
       {{"400100", 2}, {"400102", 4}},
       {"03 00 63 00 02", "03 00 65 00 04"},
       {{0}, {1}}},
      {"without an invalid range near reads merge",
       nullptr,
       {{"400100"}, {"400102"}},
       {"03 00 63 00 03"},
       {{0}, {0}}},
      {"an invalid range at register 101 keeps 100 and 102 apart",
       [](TransactionConfig& c) {
         // The bounds are zero-based, so 100 is register 400101. One read for 400100 and 400102
         // would have to cross it.
         c.InvalidAddressRange.push_back({100, 100, 1});
       },
       {{"400100"}, {"400102"}},
       {"03 00 63 00 01", "03 00 65 00 01"},
       {{0}, {1}}},
      {"first fit: a read joins the first message it fits, not the nearest",
       nullptr,
       {{"400001"}, {"400200"}, {"400100"}},
       {"03 00 00 00 64", "03 00 C7 00 01"},
       {{0}, {1}, {0}}},
      {"a read covered by a full message sends no frame of its own",
       nullptr,
       {{"400001", 125}, {"400010", 2}},
       {"03 00 00 00 7D"},
       {{0}, {0}}},
      {"reads of other units and tables are never merged",
       nullptr,
       {{"400100"}, {"2:400101"}, {"300102"}, {"400102"}},
       {"03 00 63 00 03", "03 00 64 00 01", "04 00 65 00 01"},
       {{0}, {1}, {2}, {0}}},
      {"dataset block read whole at offsets 4 and 3",
       [](TransactionConfig& c) {
         // The block covers zero-based registers 199 to 208, that is 400200 to 400209. Register
         // 400204 is offset 4 in it, while 400210 lies just outside and gets its own message.
         c.DatasetAddressBlock.push_back({199, 208, 10});
       },
       {{"400204"}, {"400200p3"}, {"400210"}},
       {"03 00 C7 00 0A", "03 00 D1 00 01"},
       {{0}, {0}, {1}}},
      {"a position past its block gets no message",
       [](TransactionConfig& c) {
         // The block has positions 0 to 9. Position 10 is past the end, two words from position 9
         // would run over it, and 400300 lies in no block at all.
         c.DatasetAddressBlock.push_back({199, 208, 10});
       },
       {{"400200p10"}, {"400200p9", 2}, {"400300p1"}},
       {},
       {{}, {}, {}}},
      {"scattered reads of 10, 500, 501: addresses 9, 499, 500; a repeat adds none",
       [](TransactionConfig& c) { c.ScatteredReadSupported = true; },
       {{"400010"}, {"400500"}, {"400501"}, {"400500"}},
       {"64 08 04 NN 00 09 01 F3 01 F4"},
       {{0}, {0}, {0}, {0}}},
      {"a read covered by a contiguous read is not scattered",
       [](TransactionConfig& c) { c.ScatteredReadSupported = true; },
       {{"400100", 10, true}, {"400103"}, {"400120"}},
       {"03 00 63 00 0A", "64 04 04 NN 00 77"},
       {{0}, {0}, {1}}},
      {"input registers are never scattered",
       [](TransactionConfig& c) { c.ScatteredReadSupported = true; },
       {{"300010"}, {"300500"}},
       {"04 00 09 00 01", "04 01 F3 00 01"},
       {{0}, {1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tx t;
    // Must come before the requests are added, since the grouping follows the configuration.
    if (c.configure) c.configure(*t.config);
    t.AddAll(c.reads);
    std::vector<std::string> frames = t.Frames();
    for (size_t i = 0; i < frames.size(); ++i) {
      // The transmission number of a scattered read is the process's.
      if (frames[i].rfind("64", 0) == 0) frames[i].replace(9, 2, "NN");
    }
    EXPECT_EQ(c.frames, frames);
    // Stops here on a wrong count, as the loop below indexes by request.
    ASSERT_EQ(c.reads.size(), t.tx->RequestCount());
    for (size_t i = 0; i < c.reads.size(); ++i) {
      EXPECT_EQ(c.answering[i], t.tx->AnsweringMessages(i)) << "request " << i;
      if (c.answering[i].empty()) {
        // Answered at once, so that it never waits for a reply that cannot come; no exchange
        // failed.
        EXPECT_EQ(-1, t.Word(i)) << "request " << i;
        EXPECT_EQ(XL::ResponseOkay, t.tx->GetModbusResponse(i)->Status());
      }
    }
  }
}

// Each read is answered from its message at its own offset.
TEST(ModbusTransactionReply, EachReadAnsweredAtItsOffset) {
  struct Case {
    const char* what;
    std::function<void(TransactionConfig&)> configure;
    std::vector<Read> reads;
    // Register r answers 0x1000 + r, so an expected word shows which address was picked: 400102 is
    // zero-based 101, or 0x65, and must give 0x1065. A wrong offset gives a wrong number.
    std::vector<int64_t> words;
  } cases[] = {
      {"merged reads",
       nullptr,
       {{"400100", 2}, {"400102", 4}, {"400300", 2}},
       {0x1063, 0x1065, 0x112B}},
      {"dataset offsets 4 and 3",
       [](TransactionConfig& c) {
         // Position 3 of the block at 199 is register 202, so 400200p3 must not be answered with
         // the word of register 199.
         c.DatasetAddressBlock.push_back({199, 208, 10});
       },
       {{"400204"}, {"400200p3"}},
       {0x1000 + 199 + 4, 0x1000 + 199 + 3}},
      {"scattered",
       [](TransactionConfig& c) { c.ScatteredReadSupported = true; },
       {{"400010"}, {"400500", 2}, {"400501"}},
       {0x1009, 0x11F3, 0x11F4}},
      {"covered by a contiguous read",
       [](TransactionConfig& c) { c.ScatteredReadSupported = true; },
       {{"400100", 10, true}, {"400103"}},
       {0x1063, 0x1066}},
      {"covered by a full read", nullptr, {{"400001", 125}, {"400010", 2}}, {0x1000, 0x1009}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tx t;
    if (c.configure) c.configure(*t.config);
    t.AddAll(c.reads);
    // The replies are built from the messages themselves, so this tests how words are handed out,
    // while the frames are checked in the grouping test.
    t.AnswerAll();
    for (size_t i = 0; i < c.words.size(); ++i) {
      EXPECT_EQ(c.words[i], t.Word(i)) << "request " << i;
      EXPECT_EQ(XL::ResponseOkay, t.tx->GetModbusResponse(i)->Status());
    }
  }
}

TEST(ModbusTransactionGrouping, ScatteredReadOpensASecondMessageAtTheLimit) {
  Tx t;
  t.config->ScatteredReadSupported = true;
  // The zero-based addresses are 0, 2, 4 and so on up to 200. The text is a temporary that lives
  // until the end of the statement, which is long enough for Add().
  for (int r = 0; r < 101; ++r) t.Add(Read{ZRString(std::to_string(400001 + 2 * r)).Data()});
  ASSERT_EQ(2u, t.tx->MessageCount());
  EXPECT_EQ(100u, t.tx->Message(0).pdu.count);
  EXPECT_EQ(1u, t.tx->Message(1).pdu.count);
  EXPECT_EQ(200u, t.tx->Message(1).data[0]);
  // Consecutive scattered messages take consecutive transmission numbers, and the number wraps
  // after 255.
  EXPECT_EQ((t.tx->Message(0).pdu.number + 1) & 0xFF, t.tx->Message(1).pdu.number);
  std::vector<uint16_t> second{1};
  EXPECT_EQ(second, t.tx->AnsweringMessages(100));

  // A read that spans both messages needs both replies.
  Tx u;
  u.config->ScatteredReadSupported = true;
  // The first read takes two of the three places, so the second read puts its first word in
  // message 0 and its other word in message 1.
  u.config->MaxRequestRegisters = 3;
  u.AddAll({{"400001", 2}, {"400010", 2}});
  ASSERT_EQ(2u, u.tx->MessageCount());
  std::vector<uint16_t> both{0, 1};
  EXPECT_EQ(both, u.tx->AnsweringMessages(1));
  u.Reply(0, u.Answer(0));
  EXPECT_EQ(0x1000, u.Word(0));
  // Half of the words have arrived, and the request has no response until the other message is
  // answered too.
  EXPECT_EQ(nullptr, u.tx->GetModbusResponse(1));
  u.Reply(1, u.Answer(1));
  EXPECT_EQ(0x1009, u.Word(1));
}

TEST(ModbusTransactionGrouping, WritesGoAloneAndCompleteTheTransaction) {
  struct Case {
    const char* what;
    // Whether the device takes function 16. Without it a one-register write goes out as function
    // 6.
    bool multiple;
    int32_t format;
    double value;
    uint16_t count;
    std::string frame;
  } cases[] = {
      {"one register", true, MBF_U16_21, 5, 1, "10 00 63 00 01 02 00 05"},
      {"two registers", true, MBF_U32_4321, 0x12345678, 2, "10 00 63 00 02 04 12 34 56 78"},
      {"single writes only", false, MBF_U16_21, 5, 1, "06 00 63 00 05"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tx t;
    t.config->MultiplePresetSupported = c.multiple;
    t.tx->AddRequest(
        t.tx->CreateValueWriteRequest("400100", c.format, c.value, c.count, 0xFFFFFFFF, false)
            .Get());
    // Adding a write completes the transaction, so nothing else can share it.
    EXPECT_TRUE(t.tx->IsComplete());
    EXPECT_EQ(std::vector<std::string>{c.frame}, t.Frames());
    // The reply is function 16 in each case, also where the frame was function 6. It is accepted,
    // since both are writes.
    t.Reply(0, {0x10, 0x00, 0x63, 0x00, static_cast<uint8_t>(c.count)});
    ASSERT_NE(nullptr, t.tx->GetModbusResponse(0));
    EXPECT_EQ(0u, t.tx->GetModbusResponse(0)->Error());
    // 1.0 reports a successful write; it is not the value written.
    EXPECT_EQ(1.0, t.tx->GetModbusResponse(0)->GetValue());
  }
}

// A single-register write would carry the first word only and be reported written.
TEST(ModbusTransactionGrouping, MultiRegisterValueRefusedWithoutMultiplePreset) {
  Tx t;
  t.config->MultiplePresetSupported = false;
  EXPECT_EQ(
      "Cannot write 2 registers at Modbus register '400100': the device takes single-register "
      "writes only",
      MessageOf([&] {
        t.tx->AddRequest(
            t.tx->CreateValueWriteRequest("400100", MBF_U32_4321, 7, 2, 0xFFFFFFFF, false).Get());
      }));
  // The refusal leaves the transaction as it was: no frame, no request and not complete.
  EXPECT_EQ(0, t.tx->GetFrameCount());
  EXPECT_EQ(0u, t.tx->RequestCount());
  EXPECT_FALSE(t.tx->IsComplete());
}

TEST(ModbusTransactionGrouping, FileRecordReadAndRefusals) {
  Tx t;
  t.tx->AddRequest(t.tx->CreateFileRecordReadRequest(3, 9, 2, 5).Get());
  EXPECT_EQ(std::vector<std::string>{"14 07 06 00 03 00 09 00 02"}, t.Frames());
  // The unit is not part of the frame, so whoever sends it has to ask for it here.
  EXPECT_EQ(5, t.tx->GetSubAddress(0));
  // The outer length 6 counts the bytes behind it. The inner length 5 covers the 06 and two
  // registers of two bytes.
  t.Reply(0, {0x14, 0x06, 0x05, 0x06, 0xAB, 0xCD, 0x00, 0x01});
  ASSERT_NE(nullptr, t.tx->GetModbusResponse(0));
  EXPECT_EQ(0u, t.tx->GetModbusResponse(0)->Error());

  EXPECT_EQ("Not a Modbus request",
            MessageOf([&] { t.tx->AddRequest(IRefPtr<XL::Request>(new XL::Request)); }));
  // There is one message, so index 1 is already out of range. A negative index is refused in the
  // same way.
  EXPECT_EQ("Invalid Modbus transaction index", MessageOf([&] {
              Bytes b;
              t.tx->GetFrame(1, b);
            }));
  EXPECT_EQ("Invalid Modbus transaction index", MessageOf([&] { t.Reply(-1, {0x03, 0x00}); }));

  // Input registers cannot be written: no frame for it.
  Tx w;
  // Adding this write succeeds; the failure comes only when the frame is built.
  w.tx->AddRequest(w.tx->CreateValueWriteRequest("300100", MBF_U16_21, 1, 1, 0xFFFF, false).Get());
  // Starts with one byte to show that a failed GetFrame empties the buffer, so old bytes cannot be
  // sent by mistake.
  Bytes frame{1};
  EXPECT_EQ("Could not build Modbus packet", MessageOf([&] { w.tx->GetFrame(0, frame); }));
  EXPECT_TRUE(frame.empty());
}

// Decoding failures and mismatches answer nothing and say why.
TEST(ModbusTransactionReply, MismatchTexts) {
  struct Case {
    const char* what;
    Bytes reply;
    std::string message;
  } cases[] = {
      {"empty", {}, "Invalid Modbus response - No Function Code"},
      {"unknown function", {0x07}, "Modbus Function Code is not supported"},
      {"byte count beyond the bytes",
       {0x03, 0x05, 0x00, 0x01, 0x02},
       "Invalid Modbus response - Could not decode. Response: (5) 03 05 00 01 02 "},
      {"a write reply to a read",
       {0x10, 0x00, 0x63, 0x00, 0x02},
       "Mismatched Modbus function class"},
      {"a scattered reply to a read",
       {0x64, 0x04, 0x04, 0x01, 0x00, 0x00},
       "Mismatched Modbus function class"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tx t;
    t.AddAll({{"400100", 2}});
    // The error leaves SetReply and the request stays unanswered, so a later reply can still be
    // given.
    EXPECT_EQ(c.message, MessageOf([&] { t.Reply(0, c.reply); }));
    EXPECT_EQ(nullptr, t.tx->GetResponse(0));
  }

  Tx s;
  s.config->ScatteredReadSupported = true;
  s.AddAll({{"400010"}});
  Bytes reply = s.Answer(0);
  // One off from the number sent, as a late reply to an earlier scattered read would be.
  reply[3] = static_cast<uint8_t>(reply[3] + 1);
  EXPECT_EQ("Mismatched Modbus scattered read transmission number",
            MessageOf([&] { s.Reply(0, reply); }));

  Tx f;
  f.AddAll({{"400100"}});
  // Calling the base class directly adds a request that was never grouped into a message, so the
  // requests no longer match the messages when the reply comes.
  f.tx->XL::Transaction::AddRequest(IRefPtr<XL::Request>(new XL::Request));
  EXPECT_EQ("Request/response mismatch", MessageOf([&] { f.Reply(0, f.Answer(0)); }));
}

TEST(ModbusTransactionReply, InputRegisterReplyAnswersAHoldingRegisterRead) {
  Tx t;
  t.AddAll({{"400100"}});
  // The request went out as function 3 and the reply is function 4. Both are register reads, so it
  // is accepted, and 00 2A gives 42.
  t.Reply(0, {0x04, 0x02, 0x00, 0x2A});
  EXPECT_EQ(42, t.Word(0));
}

// A reply that does not carry the words its message asked for answers none of them with values.
TEST(ModbusTransactionReply, MissingOrExtraWordsAreABadPacket) {
  struct Case {
    const char* what;
    bool scattered;
    // In the short reply the two words of the first request did arrive, but the message asked for
    // six, so both requests fail. Nine coils need two bytes, so one byte is too few.
    std::vector<Read> reads;
    Bytes reply;
  } cases[] = {
      {"short reply", false, {{"400100", 2}, {"400102", 4}}, {0x03, 0x04, 0, 1, 0, 2}},
      {"more words than asked", false, {{"400100"}}, {0x03, 0x04, 0x00, 0x01, 0x00, 0x02}},
      {"coils: byte count for 16 coils to a read of 9", false, {{"000001", 9}}, {0x01, 0x01, 0xFF}},
      {"scattered reply with too few values",
       true,
       {{"400010"}, {"400500"}, {"400501"}},
       {0x64, 0x06, 0x04, 0x00, 0x00, 0x01, 0x00, 0x02}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tx t;
    t.config->ScatteredReadSupported = c.scattered;
    t.AddAll(c.reads);
    Bytes reply = c.reply;
    // The transmission number is known only now. Left at 0 it would usually raise the mismatch
    // error, and the word count would never be tested.
    if (c.scattered) reply[3] = static_cast<uint8_t>(t.tx->Message(0).pdu.number);
    t.Reply(0, reply);
    for (size_t i = 0; i < c.reads.size(); ++i) {
      ASSERT_NE(nullptr, t.tx->GetModbusResponse(i));
      // The flag without an exception code. Unlike a mismatched reply, this one raises no error
      // and does answer the requests.
      EXPECT_EQ(kModbusErrorFlag, t.tx->GetModbusResponse(i)->Error());
      EXPECT_EQ(XL::ResponseBadPacket, t.tx->GetModbusResponse(i)->Status());
    }
  }
}

// An exception or a link failure answers its own message's requests; the others keep theirs.
TEST(ModbusTransactionReply, FailureAnswersOnlyItsOwnMessage) {
  struct Case {
    const char* what;
    Bytes reply;
    // The status handed in with the reply. An exception is a completed exchange, so it stays
    // ResponseOkay and the failure shows only in the error code.
    XL::ResponseStatus status;
    int64_t word;
    XL::ResponseStatus failedStatus;
  } cases[] = {
      {"exception 2", {0x83, 0x02}, XL::ResponseOkay, -1 - 2, XL::ResponseOkay},
      {"time-out", {}, XL::ResponseTimeout, -1, XL::ResponseTimeout},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tx t;
    t.config->ScatteredReadSupported = true;
    // This makes three messages: a scattered one for 400100 and 400101, a contiguous one for
    // 400300 and 400302, and another scattered one because unit 2 cannot share the first.
    t.AddAll({{"400100"}, {"400101"}, {"400300", 1, true}, {"400302", 1, true}, {"2:400500"}});
    ASSERT_EQ(3u, t.tx->MessageCount());
    t.Reply(0, t.Answer(0));
    t.Reply(1, c.reply, c.status);
    t.Reply(2, t.Answer(2));
    // The scattered first message, the contiguous second, the scattered third.
    EXPECT_EQ(0x1063, t.Word(0));
    EXPECT_EQ(0x1064, t.Word(1));
    EXPECT_EQ(c.word, t.Word(2));
    EXPECT_EQ(c.word, t.Word(3));
    EXPECT_EQ(c.failedStatus, t.tx->GetModbusResponse(2)->Status());
    // Register 400500 is zero-based 499, or 0x1F3. Its answer arrived after the failure and is not
    // affected by it.
    EXPECT_EQ(0x11F3, t.Word(4));
  }
}

// The number the next reply will carry in the value lines, as three digits that start again after
// 999. It must be read before the reply is given, because the reply moves the count on.
std::string Tag() {
  char t[8];
  std::snprintf(t, sizeof t, "%.3u", (ModbusReplyCount() + 1u) % 1000u);
  return t;
}

TEST(ModbusTransactionTrace, TimeIsTheLocalTimeOfTheHostZone) {
  // The rule names a zone five hours ahead of UTC, while TZ says UTC. The expected 22:15 shows
  // that the configured rule wins over the environment.
  TraceCapture capture("[TimeZone]\nRule=<+05>-5\n");
  ::setenv("TZ", "UTC0", 1);
  ManualTimeSource clock(1000, 1798305300.0);  // 2026-12-26 17:15:00 UTC
  ScopedTimeSource use(clock);
  Tx t;
  // The transaction inside Tx has a fixed time text, which would hide the clock under test.
  IRefPtr<ModbusTransaction> tx{new ModbusTransaction(t.root.Get())};  // its own time text
  tx->SetConfig(t.config);
  // The configuration was handed over one line earlier and is shared, so switching the trace on
  // now still works.
  t.config->TransactionConfiguration = kTraceFrames;
  tx->AddModbusRequest(tx->CreateReadRequest("400100", MBF_U16_21, 1, 0xFFFF, false, 0).Get(),
                       false);
  Bytes frame;
  EXPECT_TRUE(tx->GetFrame(0, frame));
  EXPECT_EQ("7:TX:03 00 63 00 01:20261226T221500\n", capture.Take());
  ::unsetenv("TZ");
}

TEST(ModbusTransactionTrace, FrameAndValueLines) {
  TraceCapture capture;
  Tx t;
  t.config->TransactionConfiguration = kTraceFrames | kTraceValues;
  // The mask and the not-available value show up as 00FF:FFFF in the value line. Requests without
  // that check show dashes in the second place.
  t.tx->AddRequest(t.tx->CreateReadRequest("400100", MBF_U16_21, 1, 0xFF, true, 0xFFFF).Get());
  t.tx->AddRequest(t.tx->CreateReadRequest("400102", MBF_U16_21_ARRAY, 2, 0xFFFF, false, 0).Get());
  t.AddAll({{"400300"}, {"400500"}});
  t.Frames();
  std::string tag = Tag();
  // The message covers 400100 to 400103. The first word goes to 400100, and the array at 400102
  // takes the third and fourth, 0001 and ABCD. The second word belongs to no request.
  t.Reply(0, {0x03, 0x08, 0x00, 0x2A, 0x00, 0x00, 0x00, 0x01, 0xAB, 0xCD});
  // Formatted by the same function as the trace, so the test does not fix how a double is printed.
  const std::string number = DoubleToString(42.0, -1).Str();
  // The value lines run from the last request to the first, so 400102 comes before 400100. Both
  // carry the same tag because they come from one reply.
  EXPECT_EQ(
      "7:TX:03 00 63 00 04:20261226T221500\n"
      "7:TX:03 01 2B 00 01:20261226T221500\n"
      "7:TX:03 01 F3 00 01:20261226T221500\n"
      "7:RX:03 08 00 2A 00 00 00 01 AB CD:20261226T221500\n"
      "7:400102:2:MBF_U16_21_ARRAY:FFFF:--------:ARRAY:0001 ABCD:" +
          tag +
          ":20261226T221500\n"
          "7:400100:1:MBF_U16_21:00FF:FFFF:" +
          number + ":002A:" + tag + ":20261226T221500\n",
      capture.Take());
  // Read again because the previous reply has moved the count on.
  tag = Tag();
  t.Reply(1, {0x83, 0x02});
  EXPECT_EQ(
      "7:RX:MB_EC_ILLEGAL_DATA_ADDRESS:83 02:20261226T221500\n"
      "7:400300:1:MBF_U16_21:FFFF:--------:EX=0002:NULL:" +
          tag + ":20261226T221500\n",
      capture.Take());
  tag = Tag();
  // A link failure has no bytes and no exception code, so the lines show NULL and EX=0000, and the
  // RX line names the status instead.
  t.Reply(2, {}, XL::ResponseTimeout);
  EXPECT_EQ(
      "7:RX:ResponseTimeout:NULL:20261226T221500\n"
      "7:400500:1:MBF_U16_21:FFFF:--------:EX=0000:NULL:" +
          tag + ":20261226T221500\n",
      capture.Take());

  Tx m;
  // With only the frame flag set, no value lines appear below.
  m.config->TransactionConfiguration = kTraceFrames;
  m.AddAll({{"400100"}});
  // The mismatch is raised as an error and also traced, with its text in place of RX and a status.
  EXPECT_EQ("Mismatched Modbus function class", MessageOf([&] {
              m.Reply(0, {0x10, 0x00, 0x63, 0x00, 0x01});
            }));
  // Two words for a read of one: no error is raised, but the line reports ResponseBadPacket
  // although the status passed in was ResponseOkay.
  m.Reply(0, {0x03, 0x04, 0x00, 0x01, 0x00, 0x02});
  // The request has been answered by now, and a further result for the same message is still
  // traced.
  m.Reply(0, {}, XL::ResponseSiteNotConnected);
  EXPECT_EQ(
      "7:Mismatched Modbus function class:10 00 63 00 01:20261226T221500\n"
      "7:RX:ResponseBadPacket:03 04 00 01 00 02:20261226T221500\n"
      "7:RX:ResponseSiteNotConnected:NULL:20261226T221500\n",
      capture.Take());

  // Switched off: nothing at all.
  Tx quiet;
  quiet.AddAll({{"400100"}});
  quiet.Frames();
  quiet.AnswerAll();
  EXPECT_EQ("", capture.Take());
}

}  // namespace
}  // namespace XLVYR
