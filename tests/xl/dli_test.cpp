/*
 * Runs XL::LegacyDLIComm against a scripted host and checks both ends of the exchange. A root
 * transaction, built from a program request, carries the host's callback and the reply capacity; a
 * serial sub-transaction under it supplies the frames. Execute wraps a frame in a packet, hands it
 * to the callback, and passes the status and payload of the answer back through SetReply. The
 * tests then compare what the host recorded with what the sub-transaction was told, including
 * frames that are answered without reaching the host.
 */
#include "xl/dli.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "request_fixture.h"

using namespace request_test;

namespace {

// The host side: records every frame and answers from a script.
struct ScriptedHost {
  struct Frame {
    std::vector<uint8_t> bytes;
    bool replyBufferGiven;
    int32_t capacity;
  };
  std::vector<Frame> frames;
  // Answers frame n (counting callbacks): the reply bytes, or a length to report as is.
  std::function<std::vector<uint8_t>(size_t n)> answer;
  std::optional<int32_t> reportedLength;  // reported instead of the answer's length

  // replyLength works both ways: on entry it holds the size of the reply buffer, which is recorded
  // as the frame's capacity, and on return the number of reply bytes.
  static int32_t Callback(void* context, const uint8_t* frame, int32_t length, uint8_t* buffer,
                          int32_t* replyLength) {
    auto* host = static_cast<ScriptedHost*>(context);
    host->frames.push_back(
        {std::vector<uint8_t>(frame, frame + length), buffer != nullptr, *replyLength});
    // The frame is already recorded, so size() - 1 is its own index. Without a script the host
    // gives an empty reply.
    const std::vector<uint8_t> bytes =
        host->answer ? host->answer(host->frames.size() - 1) : std::vector<uint8_t>();
    // Never copies more than the buffer holds. With capacity 0 this makes n zero, and the null
    // buffer is not touched.
    const int32_t n = std::min<int32_t>(*replyLength, static_cast<int32_t>(bytes.size()));
    if (n > 0) std::copy(bytes.begin(), bytes.begin() + n, buffer);
    *replyLength = host->reportedLength ? *host->reportedLength : n;
    return 0;
  }
};

// A reply packet with the given status and payload.
std::vector<uint8_t> ReplyPacket(uint32_t status, std::vector<uint8_t> payload = {0xAB}) {
  DL_Info p;
  p.status = status;
  p.SetPayload(payload.data(), payload.size());
  ByteWriter out;
  WriteDL_Info(p, out);
  return out.Take();
}

// Supplies one frame per entry of noReply, so that list sets both the number of frames and which
// of them want no reply. SetReply keeps its own copy of the bytes, in call order.
class ScriptedSerial : public XL::SerialTransaction {
 public:
  struct Reply {
    int32_t index;
    XL::ResponseStatus status;
    std::vector<uint8_t> bytes;
  };
  ScriptedSerial(XL::Transaction* parent, std::vector<bool> noReply, bool broadcast = false)
      : XL::SerialTransaction(parent), mNoReply(std::move(noReply)), mBroadcast(broadcast) {}

  bool GetFrame(int32_t index, std::vector<uint8_t>& bytes) override {
    // The third byte is the index, which makes the payloads of the frames differ: frame 0 is 03 00
    // 00 00 02.
    bytes = {0x03, 0x00, static_cast<uint8_t>(index), 0x00, 0x02};
    return true;
  }
  void SetReply(int32_t index, XL::ResponseStatus status, const uint8_t* bytes,
                int32_t length) override {
    replies.push_back({index, status, std::vector<uint8_t>(bytes, bytes + length)});
  }
  int32_t GetFrameCount() override { return static_cast<int32_t>(mNoReply.size()); }
  bool IsSerial() override { return true; }
  bool IsBroadcast() override { return mBroadcast; }
  bool IsNoReply(int32_t index) override { return mNoReply[static_cast<size_t>(index)]; }
  int32_t GetSubAddress(int32_t index) override { return 10 + index; }
  int32_t GetBroadcastDestination() override { return 99; }

  std::vector<Reply> replies;

 private:
  std::vector<bool> mNoReply;
  bool mBroadcast;
};

class FrameExchange : public ::testing::Test {
 protected:
  IRefPtr<XL::LegacyDLITransaction> Root(int32_t capacity = 512) {
    const auto request = ProgramRequest({{0x10, 21, nullptr}});
    // The request bytes and the reader end with this function, while tests use root->Packet()
    // later, so the transaction has to take what it needs in its constructor. It also gets a plain
    // pointer to host, which as a fixture member outlives the roots that tests hold.
    ByteReader in(request.data(), request.size());
    return IRefPtr<XL::LegacyDLITransaction>(
        new XL::LegacyDLITransaction(in, &host, &ScriptedHost::Callback, capacity));
  }
  void Exchange(ScriptedSerial& sub) { XL::LegacyDLIComm().Execute(sub); }

  SeamScope seam{nullptr, {{7, "MODTCP", 502}}};
  ScriptedHost host;
};

DL_Info ReadFrame(const std::vector<uint8_t>& bytes) {
  DL_Info p;
  ByteReader in(bytes.data(), bytes.size());
  // Lenient, so that a status other than 0 does not throw before a test can look at the frame.
  ReadDL_Info(in, p, false);
  return p;
}

TEST_F(FrameExchange, FrameIsTheRequestWithItsAddressing) {
  auto root = Root();
  host.answer = [](size_t) { return ReplyPacket(0, {0x03, 0x02, 0x00, 0x05}); };
  IRefPtr<ScriptedSerial> sub(new ScriptedSerial(root.Get(), {false}));
  Exchange(*sub);
  ASSERT_EQ(1u, host.frames.size());
  const DL_Info frame = ReadFrame(host.frames[0].bytes);
  const DL_Info& request = root->Packet();
  EXPECT_EQ(42, frame.body.deviceId);
  // Taken from the sub-transaction, 10 + index for index 0; the 502 below is the number given to
  // the seam.
  EXPECT_EQ(10u, frame.body.subAddress);
  EXPECT_EQ(502, frame.protocolId);
  EXPECT_EQ("03 00 00 00 02", hex_text::Hex(frame.Payload(), frame.PayloadLength()));
  EXPECT_EQ(0, frame.flags & DL_Info::kNoReply);
  // From here on the frame must repeat the fields of the program request unchanged.
  EXPECT_EQ(request.address, frame.address);
  EXPECT_EQ(request.translatorId, frame.translatorId);
  EXPECT_EQ(request.status, frame.status);
  EXPECT_EQ(request.aux, frame.aux);
  EXPECT_EQ(request.body.hostWord0, frame.body.hostWord0);
  EXPECT_EQ(request.body.hostWord2, frame.body.hostWord2);
  EXPECT_EQ(request.body.hostWord3, frame.body.hostWord3);
  EXPECT_EQ(512, host.frames[0].capacity);
  ASSERT_EQ(1u, sub->replies.size());
  EXPECT_EQ(XL::ResponseOkay, sub->replies[0].status);
  EXPECT_EQ("03 02 00 05", hex_text::Hex(sub->replies[0].bytes));
}

// After a timeout or an unreachable site, later frames that want a reply are not sent but get the
// same status at once. Frames without a reply still go out, and a bad packet blocks nothing. In
// "second wants no reply", frame 0 times out, frame 1 is sent as the second callback, and frame 2
// is answered locally: two callbacks, replies for 0 and 2.
TEST_F(FrameExchange, FirstFailureAnswersLaterReplyFramesLocally) {
  struct Case {
    const char* name;
    std::vector<bool> noReply;
    std::vector<uint32_t> packetStatus;  // per callback; 99: an empty reply
    size_t callbacks;
    std::vector<std::pair<int32_t, XL::ResponseStatus>> replies;
  } cases[] = {
      {"first empty",
       {false, false, false},
       {99},
       1,
       {{0, XL::ResponseTimeout}, {1, XL::ResponseTimeout}, {2, XL::ResponseTimeout}}},
      {"second wants no reply",
       {false, true, false},
       {99, 0},
       2,
       {{0, XL::ResponseTimeout}, {2, XL::ResponseTimeout}}},
      {"status 2 blocks",
       {false, false},
       {2},
       1,
       {{0, XL::ResponseTimeout}, {1, XL::ResponseTimeout}}},
      {"status 1 does not",
       {false, false},
       {1, 0},
       2,
       {{0, XL::ResponseBadPacket}, {1, XL::ResponseOkay}}},
      {"site not connected",
       {false, false},
       {3},
       1,
       {{0, XL::ResponseSiteNotConnected}, {1, XL::ResponseSiteNotConnected}}},
      {"site not responding",
       {false, false},
       {4, 0},
       1,
       {{0, XL::ResponseSiteNotResponding}, {1, XL::ResponseSiteNotResponding}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host.frames.clear();
    auto root = Root();
    host.answer = [&c](size_t n) {
      // Callbacks beyond the script get status 0, so a frame sent by mistake shows up as an okay
      // reply and a wrong count.
      const uint32_t s = n < c.packetStatus.size() ? c.packetStatus[n] : 0;
      return s == 99 ? std::vector<uint8_t>() : ReplyPacket(s);
    };
    IRefPtr<ScriptedSerial> sub(new ScriptedSerial(root.Get(), c.noReply));
    Exchange(*sub);
    EXPECT_EQ(c.callbacks, host.frames.size());
    std::vector<std::pair<int32_t, XL::ResponseStatus>> got;
    for (const auto& r : sub->replies) got.emplace_back(r.index, r.status);
    EXPECT_EQ(c.replies, got);
    if (c.noReply.size() > 1 && c.noReply[1] && host.frames.size() > 1) {
      EXPECT_NE(0, ReadFrame(host.frames[1].bytes).flags & DL_Info::kNoReply);
    }
  }
}

// Broadcasting overrides the script: both frames are marked as wanting a reply, yet they go out
// with kNoReply and SetReply is never called. The host's empty answer to the first is no timeout
// either, as the second is still sent. The destination 99 replaces the device id, and the
// sub-address is 0 instead of 10 or 11.
TEST_F(FrameExchange, Broadcast) {
  auto root = Root();
  IRefPtr<ScriptedSerial> sub(new ScriptedSerial(root.Get(), {false, false}, true));
  Exchange(*sub);
  ASSERT_EQ(2u, host.frames.size());
  for (const auto& f : host.frames) {
    const DL_Info frame = ReadFrame(f.bytes);
    EXPECT_EQ(DL_Info::kBroadcast | DL_Info::kNoReply,
              frame.flags & (DL_Info::kBroadcast | DL_Info::kNoReply));
    EXPECT_EQ(99, frame.body.deviceId);
    EXPECT_EQ(0u, frame.body.subAddress);
  }
  EXPECT_TRUE(sub->replies.empty());
}

TEST_F(FrameExchange, ReplyBufferEdges) {
  {
    // With no room for a reply the callback gets a null buffer, and the exchange counts as a
    // timeout. The second frame is therefore answered locally: one callback, two replies.
    auto root = Root(0);
    host.answer = [](size_t) { return ReplyPacket(0); };
    IRefPtr<ScriptedSerial> sub(new ScriptedSerial(root.Get(), {false, false}));
    Exchange(*sub);
    ASSERT_EQ(1u, host.frames.size());
    EXPECT_FALSE(host.frames[0].replyBufferGiven);
    EXPECT_EQ(0, host.frames[0].capacity);
    ASSERT_EQ(2u, sub->replies.size());
    EXPECT_EQ(XL::ResponseTimeout, sub->replies[1].status);
  }
  // A host that reports more bytes than the buffer holds is clamped to the buffer; a negative
  // count is no reply.
  for (int32_t reported : {100000, -3}) {
    host.frames.clear();
    auto root = Root(64);
    // The packet takes 32 header and 20 payload bytes, 52 in all, and fits the 64. A reported
    // 100000 is cut to 64, and the packet's own length field still yields 20 bytes.
    host.answer = [](size_t) { return ReplyPacket(0, std::vector<uint8_t>(20, 0x11)); };
    host.reportedLength = reported;
    IRefPtr<ScriptedSerial> sub(new ScriptedSerial(root.Get(), {false}));
    Exchange(*sub);
    ASSERT_EQ(1u, sub->replies.size());
    if (reported > 0) {
      EXPECT_EQ(XL::ResponseOkay, sub->replies[0].status);
      EXPECT_EQ(20u, sub->replies[0].bytes.size());
    } else {
      EXPECT_EQ(XL::ResponseTimeout, sub->replies[0].status);
    }
  }
  // The loop leaves -3 here, which would turn the next reply into a timeout.
  host.reportedLength.reset();
  // A reply cut inside its address is a bad packet, not an error.
  auto root = Root();
  host.answer = [](size_t) { return std::vector<uint8_t>{0x80}; };
  IRefPtr<ScriptedSerial> sub(new ScriptedSerial(root.Get(), {false}));
  Exchange(*sub);
  EXPECT_EQ(XL::ResponseBadPacket, sub->replies.at(0).status);
}

TEST_F(FrameExchange, OnlySerialSubTransactionsOfALegacyRoot) {
  auto root = Root();
  // This one has a legacy root but is not serial, while the orphan below is serial but has no
  // root, so each fails for one reason only.
  IRefPtr<XL::Transaction> plain(new XL::Transaction(root.Get()));
  try {
    XL::LegacyDLIComm().Execute(*plain);
    ADD_FAILURE();
  } catch (const ZRXmsg& e) {
    EXPECT_EQ("Request not serializable", e.Message());
  }
  IRefPtr<ScriptedSerial> orphan(new ScriptedSerial(nullptr, {false}));
  try {
    XL::LegacyDLIComm().Execute(*orphan);
    ADD_FAILURE();
  } catch (const ZRXmsg& e) {
    EXPECT_EQ("Do not support transaction of unknown origin", e.Message());
  }
  // The engine factory: frames for serial transactions, nothing for others.
  EXPECT_NE(nullptr, dynamic_cast<XL::LegacyDLIComm*>(XL::CreateEngine(*orphan).Get()));
  EXPECT_THROW(XL::CreateEngine(*plain), ZRXmsg);
}

}  // namespace
