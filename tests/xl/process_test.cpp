/*
 * Feeds encoded packets to ProcessRequest and checks the returned flag, the reply and what was
 * logged. SeamScope replaces the translator maker, and in some tests the translator rows, for the
 * length of a block, so that requests are answered from the fixture tree. Run leaves the reply and
 * its length in the fixture and Decoded reads them from there, so the order is seam, Run, then the
 * checks. An error of a single method travels inside a successful reply, while a request that
 * fails as a whole answers false, and several tests then look for the reason in the log.
 */
#include "xl/process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "process_fixture.h"
#include "tools/syslog.h"
#include "xl/dll_main.h"
#include "xl/program_translator.h"

using namespace request_test;

namespace {

using ProcessTest = ProcessFixture;

// One call of method 21 without an argument. On 0x10 of the fixture tree it gives 12u.
std::vector<uint8_t> ReadOf(uint32_t handle) {
  return ProgramRequest({{handle, 21, nullptr}});
}

// An unknown object (E9) and a register that answers E5 are still successful requests: Run is
// true, the packet status is 0 and the error is the single result.
TEST_F(ProcessTest, OneRegisterRead) {
  SeamScope seam(Maker(FixtureTree()));
  struct Case {
    uint32_t handle;
    const char* want;
  } cases[] = {{0x10, "12u"}, {0x1234, "E9:Invalid object 0x1234"}, {0x11, "E5"}};
  for (const auto& c : cases) {
    ASSERT_TRUE(Run(ReadOf(c.handle))) << Local();
    auto r = Decoded();
    ASSERT_EQ(1u, r->results.size());
    EXPECT_EQ(c.want, Describe(r->results[0]));
    EXPECT_EQ(0u, r->packet.status);
    NodeMessage& body = *r->message.Body();
    EXPECT_EQ(0x04, body.GetActions());
    EXPECT_EQ(0, body.GetStatus());
    EXPECT_EQ(7, body.GetPID());
    EXPECT_EQ(0x20, r->message.Header().Flags());
    EXPECT_EQ(2u, r->message.Header().GetSource().Value());
    EXPECT_EQ(0x01020304u, r->message.Header().SessionId());
  }
}

TEST_F(ProcessTest, ReplyBytesOfARegisterRead) {
  SeamScope seam(Maker(FixtureTree()));
  ASSERT_TRUE(Run(ReadOf(0x10)));
  // The lengths can be checked by counting. The packet header takes 32 bytes, the node message
  // header 17 and the program reply 11, so both length fields say 17 + 11 = 28 = 0x1C, once low
  // byte first (1C 00) and once high byte first (00 1C). The whole reply is 60 bytes.
  EXPECT_EQ(
      // DL_Info: address 5, protocol 3, translator 7, status 0, flags, aux, host word 0 with bit
      // 1 cleared, sub-address, host words 2 and 3, device 42, payload length
      "80 00 00 05 03 00 07 00 00 00 00 00 00 00 75 56 34 12 00 00 00 00 00 00 00 00 00 00 2A 00 "
      "1C 00 "
      // node message: length, id, flags, source 2, destination 1, session id
      "00 1C 00 2A 20 80 00 00 02 80 00 00 01 04 03 02 01 "
      // program reply: service, type, actions, status, PID, result length, the value 12u
      "01 00 00 04 00 00 07 00 02 61 0C",
      hex_text::Hex(reply.data(), static_cast<size_t>(replyLength)));
}

TEST_F(ProcessTest, ReplyDiffersFromRequestOnlyWhereItMust) {
  SeamScope seam(Maker(FixtureTree()));
  const auto request = ReadOf(0x10);
  ASSERT_TRUE(Run(request));
  DL_Info asked;
  ByteReader in(request.data(), request.size());
  ReadDL_Info(in, asked, true);
  const auto r = Decoded();
  // Only bit 1 may differ: a host word ending in 0x77 goes back ending in 0x75.
  EXPECT_EQ(asked.body.hostWord0 & ~0x2u, r->packet.body.hostWord0);
  EXPECT_EQ(asked.body.deviceId, r->packet.body.deviceId);
  EXPECT_EQ(asked.body.subAddress, r->packet.body.subAddress);
  EXPECT_EQ(asked.address, r->packet.address);
  EXPECT_EQ(asked.protocolId, r->packet.protocolId);
  EXPECT_EQ(asked.translatorId, r->packet.translatorId);
  EXPECT_EQ(asked.flags, r->packet.flags);
  // 32 is the size of the packet header, so for this read the sum is 32 + 28 = 60.
  EXPECT_EQ(static_cast<size_t>(replyLength), 32u + r->packet.PayloadLength());
}

TEST_F(ProcessTest, ResponseBufferEdges) {
  SeamScope seam(Maker(FixtureTree()));
  const auto request = ReadOf(0x10);
  int32_t length = 100;
  // A null reply buffer does not make the request fail, and the length keeps the value it came
  // with.
  EXPECT_TRUE(XL::ProcessRequest(nullptr, request.data(), static_cast<int32_t>(request.size()),
                                 nullptr, &length, nullptr));
  EXPECT_EQ(100, length);
  EXPECT_TRUE(XL::ProcessRequest(nullptr, request.data(), static_cast<int32_t>(request.size()),
                                 reply.data(), nullptr, nullptr));
  // A reply that does not fit: true, length -1, one warning.
  ASSERT_TRUE(Run(request, 40));
  // The reply to this read takes 60 bytes and the buffer has 40. The -1 keeps this apart from the
  // 0 of a request that wants no reply.
  EXPECT_EQ(-1, replyLength);
  EXPECT_NE(std::string::npos, Local().find("[WARNING:")) << Local();
  // A request that wants no reply: executed, nothing written.
  DL_Info p;
  ByteReader in(request.data(), request.size());
  ReadDL_Info(in, p, true);
  // The flag is part of the encoded packet, so the packet is decoded, changed and written again
  // before it is sent.
  p.flags |= DL_Info::kNoReply;
  ByteWriter w;
  WriteDL_Info(p, w);
  ASSERT_TRUE(Run(w.Take()));
  EXPECT_EQ(0, replyLength);
  // Lengths of 0 or less from the host are empty buffers.
  for (int32_t n : {0, -5}) {
    length = n;
    // n serves both as the request length and as the reply capacity. The call fails and leaves the
    // length at n.
    EXPECT_FALSE(XL::ProcessRequest(nullptr, request.data(), n, reply.data(), &length, nullptr));
    EXPECT_EQ(n, length);
  }
}

TEST_F(ProcessTest, FailuresAreLoggedAndAnsweredFalse) {
  SeamScope seam(
      [](int32_t, const ZRString&) -> IRefPtr<XL::Engine> { throw ZRXmsg("100%s%n of it"); });
  auto request = ReadOf(0x10);
  // The header starts with four bytes of address, two of protocol and two of translator, which
  // puts the status at byte 8. The maker installed above throws whenever it is called, so the text
  // "Bad Packet" also shows that the status is checked before a translator is made.
  request[8] = 1;  // status 1
  EXPECT_FALSE(Run(request));
  EXPECT_EQ(4096, replyLength);  // untouched
  EXPECT_NE(std::string::npos, Local().find("[ERROR:     ")) << Local();
  EXPECT_NE(std::string::npos, Local().find(" Bad Packet]")) << Local();
  const std::string lines = Local();
  EXPECT_EQ(1, std::count(lines.begin(), lines.end(), '\n'));  // one console line
  ASSERT_EQ(1u, service.calls.size());
  EXPECT_EQ(191, service.calls[0].severity);
  EXPECT_EQ(u"Bad Packet", service.calls[0].text);
  EXPECT_EQ(100, service.calls[0].number);
  EXPECT_EQ(u"Unknown", service.calls[0].origin);

  EXPECT_FALSE(Run(ReadOf(0x10)));
  ASSERT_EQ(2u, service.calls.size());
  // The percent signs must arrive as they were thrown: the text is logged as data and not used as
  // a format string.
  EXPECT_EQ(u"100%s%n of it", service.calls[1].text);
}

TEST_F(ProcessTest, TranslatorNames) {
  struct Case {
    const char* name;
    bool accepted;
  } cases[] = {{"KT2610_LE", true}, {"MODTCP", true}, {"kt2610_le", false}, {"", false}};
  for (const auto& c : cases) {
    // The requests name translator 7, so this row decides which name is looked up. The match
    // depends on case: KT2610_LE is accepted and kt2610_le is not.
    SeamScope seam(Maker(FixtureTree()), {{7, c.name, 502}});
    EXPECT_EQ(c.accepted, Run(ReadOf(0x10))) << c.name;
    if (!c.accepted) {
      const std::u16string want = u"Translator '" +
                                  std::u16string(c.name, c.name + strlen(c.name)) +
                                  u"' not supported by ";
      ASSERT_FALSE(service.calls.empty());
      // Position 0 means that the logged text starts with the expected words, not merely that it
      // contains them.
      EXPECT_EQ(0u, service.calls.back().text.find(want)) << c.name;
    }
  }
  // The shipped maker builds the family's translator, which asks the configuration database for
  // the device's files: here the settings component has no database.
  SeamScope seam(nullptr);
  // The local log grows over the whole test, so only what is added after this point is searched.
  const size_t before = Local().size();
  EXPECT_FALSE(Run(ReadOf(0x10)));
  EXPECT_NE(std::string::npos, Local().find("Not implemented", before)) << Local();
}

// A new meter family is one entry of the table: its name reaches its own maker, and the shipped
// families answer as before beside it.
// Whatever a request raises, the log names its text.
TEST_F(ProcessTest, EveryFailureIsLoggedWithItsText) {
  struct Case {
    std::function<void()> raise;
    std::u16string text;
  } cases[] = {
      {[] { throw XLVYR::MappedVYRException(4, "Device said no"); }, u"Device said no"},
      {[] { throw std::runtime_error("Disk on fire"); }, u"Disk on fire"},
  };
  for (const auto& c : cases) {
    // Throwing from the maker puts the exception in the middle of a request. The return after it
    // is not reached, since both cases throw.
    SeamScope seam([&c](int32_t, const ZRString&) -> IRefPtr<XL::Engine> {
      c.raise();
      return nullptr;
    });
    EXPECT_FALSE(Run(ReadOf(0x10)));
    ASSERT_FALSE(service.calls.empty());
    EXPECT_NE(std::u16string::npos, service.calls.back().text.find(c.text));
    // A log line with this text would mean that the type of the exception was not recognized and
    // its own message lost.
    EXPECT_EQ(std::u16string::npos, service.calls.back().text.find(u"Unknown exception"));
  }
}

TEST_F(ProcessTest, AFamilyAddedToTheTableIsServed) {
  std::vector<XL::MeterFamily> families = XL::ShippedMeterFamilies();
  int made = 0;
  // The maker counts its calls through a reference to made, so the table holding it must be taken
  // out again before this test returns.
  families.push_back(
      {{"TESTFAM"}, [&made, maker = Maker(FixtureTree())](int32_t id, const ZRString& name) {
         ++made;
         return maker(id, name);
       }});
  const std::vector<XL::MeterFamily> shipped = XL::InstallMeterFamilies(families);
  {
    // With a null maker the family table decides who builds the translator, which is what this
    // test is about. In the tests that pass a maker, that maker answers instead.
    SeamScope seam(nullptr, {{7, "TESTFAM", 502}});
    EXPECT_TRUE(Run(ReadOf(0x10))) << Local();
    EXPECT_EQ(1, made);
  }
  {
    // The name must match as a whole: TESTFAM2 begins with a known name and is still refused.
    SeamScope seam(nullptr, {{7, "TESTFAM2", 502}});
    EXPECT_FALSE(Run(ReadOf(0x10)));
  }
  // Puts back the table that the install returned. The checks in between use EXPECT, which does
  // not leave the test on a failure, so this line is still reached.
  XL::InstallMeterFamilies(shipped);
  ASSERT_NE(nullptr, XL::FindMeterFamily("MODTCP"));
  EXPECT_EQ(nullptr, XL::FindMeterFamily("TESTFAM"));
}

TEST_F(ProcessTest, TranslatorTableIsReadOnceOverManyCalls) {
  std::atomic<int> reads{0};
  SeamScope seam(Maker(FixtureTree()));
  // Replaces the rows the seam has set, so it must come after it. The clock stays at 0, so no time
  // passes between the calls.
  XL::SetTranslatorRowSource(
      [&reads] {
        ++reads;
        return std::vector<XL::TranslatorRow>{{7, "MODTCP", 502}};
      },
      [] { return 0.0; });
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(Run(ReadOf(0x10)));
  EXPECT_EQ(1, reads);
  // A miss reads it again once a second has passed since the last read.
  double now = 0;
  XL::SetTranslatorRowSource(
      [&reads] {
        ++reads;
        // reads is 1 from the loop above. Looking up 7 makes the second read, which returns OTHER.
        // Looking up 8 a second later misses and makes the third, which has no row 8 either, so
        // the lookup stays false and the count ends at 3.
        return std::vector<XL::TranslatorRow>{{7, reads > 2 ? "MODTCP" : "OTHER", 502}};
      },
      [&now] { return now; });
  XL::TranslatorRecord record;
  EXPECT_TRUE(XL::LookupTranslator(7, record));
  now = 1.0;
  EXPECT_FALSE(XL::LookupTranslator(8, record));
  EXPECT_EQ(3, reads);  // the first read, and one more for the miss
}

TEST_F(ProcessTest, MessageTypes) {
  SeamScope seam(Maker(FixtureTree()));
  // 18 is echoed with status 2 (reply packet status 1).
  const ClearDUQ_Messages clear(ZEMT_Address(9));
  ASSERT_TRUE(Run(RequestPacket(clear, 0x13 & 0xF9)));
  auto r = Decoded();
  EXPECT_EQ(1u, r->packet.status);
  ASSERT_NE(nullptr, r->message.Body()->AsClearDUQ_Messages());
  EXPECT_EQ(9u, r->message.Body()->AsClearDUQ_Messages()->Address().Value());
  EXPECT_EQ(0x30, r->message.Header().Flags());
  // 31 gets an empty password message.
  const ChangePasswordMessage change(0x03,
                                     ZEMT_Password(reinterpret_cast<const uint8_t*>("pw"), 2));
  ASSERT_TRUE(Run(RequestPacket(change)));
  r = Decoded();
  EXPECT_EQ(1u, r->packet.status);
  auto* answered = dynamic_cast<const ChangePasswordMessage*>(r->message.Body());
  ASSERT_NE(nullptr, answered);
  // The request held a password of two bytes. Length 0 shows that it is not sent back.
  EXPECT_EQ(0, answered->Password().Length());
  // 255 is echoed like any other type.
  const SystemResponse system(2, nullptr);
  ASSERT_TRUE(Run(RequestPacket(system)));
  EXPECT_EQ(255, Decoded()->message.Body()->GetMessageIncludedType());
  // 24 is answered with the request message itself.
  const XLUseChannelMessage channel;
  ASSERT_TRUE(Run(RequestPacket(channel)));
  r = Decoded();
  EXPECT_EQ(24, r->message.Body()->GetMessageIncludedType());
  // Not the 0x20 or 0x30 of the replies checked earlier, in line with the message going back as it
  // came.
  EXPECT_EQ(0x01, r->message.Header().Flags());
  // 16 and 17 are never answered.
  for (NodeMessage* time : std::initializer_list<NodeMessage*>{new TimeMessageIncluded,
                                                               new TimeMessageIncludedFull(5, 6)}) {
    // Takes over the message made with new in the list above, so it is freed at the end of its
    // round.
    std::unique_ptr<NodeMessage> own(time);
    EXPECT_FALSE(Run(RequestPacket(*time)));
    EXPECT_EQ(u"Response not applicable", service.calls.back().text);
  }
}

TEST_F(ProcessTest, NullBodyIsRefused) {
  SeamScope seam(Maker(FixtureTree()));
  auto request = RequestPacket(TimeMessageIncluded());
  // Only the value of the last byte changes, so the lengths in the packet stay right and the
  // refusal comes from the type.
  request.back() = 0x07;  // type 7: no such body
  EXPECT_FALSE(Run(request));
  EXPECT_EQ(u"Unsupported node message", service.calls.back().text);
}

}  // namespace

namespace {

TEST_F(ProcessTest, ConcurrentRequestsShareNothingButTheTree) {
  SeamScope seam(Maker(FixtureTree()));
  // One request mixes a number, an unknown object and a text, so the compared bytes cover both
  // values and an error.
  const auto request =
      ProgramRequest({{0x10, 21, nullptr}, {0x1234, 21, nullptr}, {0x12, 32, nullptr}});
  ASSERT_TRUE(Run(request));
  // A single-threaded run sets the bytes that the 16,000 calls below must repeat.
  const std::vector<uint8_t> expected(reply.begin(), reply.begin() + replyLength);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&] {
      // The threads call ProcessRequest directly with a buffer of their own, because Run writes to
      // the fixture's reply and replyLength, which they would share.
      std::vector<uint8_t> out(4096);
      for (int i = 0; i < 1000; ++i) {
        // Set again in each round, since the call replaces the capacity with the reply's length.
        // The lengths are compared before the bytes, so std::equal runs only when they match.
        int32_t n = static_cast<int32_t>(out.size());
        if (!XL::ProcessRequest(nullptr, request.data(), static_cast<int32_t>(request.size()),
                                out.data(), &n, nullptr) ||
            n != static_cast<int32_t>(expected.size()) ||
            !std::equal(expected.begin(), expected.end(), out.begin())) {
          ++failures;
        }
      }
    });
  }
  // The lambdas refer to locals of this test, so the threads must end before it returns.
  for (auto& t : threads) t.join();
  EXPECT_EQ(0, failures);
}

}  // namespace

namespace {

TEST_F(ProcessTest, ReplyPastTheSixteenBitLengthFails) {
  // A text whose encoding fills the result buffer so that the reply payload passes 65535 bytes.
  size_t chars = 65400;
  for (;; ++chars) {
    RegisteredMemoryBlob blob(1 << 17);
    std::vector<uint8_t> out(1 << 17);
    DUQValueWriter w(out.data(), out.size());
    DUQMakeChar08Array(&blob, std::string(chars, 'x'), true)->write(w);
    // Looks for the first text whose encoded value is longer than 65520 bytes. In front of the
    // value come 17 bytes of node message header and 9 of program reply, so 65521 becomes 65547,
    // past the 65535 that a 16-bit length can hold.
    if (w.BytesWritten() > 65520) break;
  }
  SeamScope seam(Maker(FixtureTree(), [chars](uint32_t, uint32_t, DUQType* arg) -> DUQType* {
    return DUQMakeChar08Array(arg->blob(), std::string(chars, 'x'), true);
  }));
  // 70000 bytes are more than the reply needs, so a small buffer, which would give true and -1, is
  // not the cause. The failure comes from the length field, and the length stays as it was.
  EXPECT_FALSE(Run(ReadOf(0x10), 70000));
  EXPECT_NE(std::u16string::npos, LastLogged().find(u"Reply too large")) << Local();
  EXPECT_EQ(70000, replyLength);
}

}  // namespace
