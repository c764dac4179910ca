/*
 * Tests the Modbus TCP transport against a small server on loopback that runs in a thread of the
 * test process. Each exchange goes out through a real socket; the server records the request and
 * sends back what the test's handler returns, so a test can shape a good, foreign or absent
 * answer. The tests then compare the reply, the reason text, the recorded requests and the number
 * of connections. Handlers run on the server's thread, so what they capture must outlive the
 * server. The address parser is checked on its own, without a server.
 */
#include "modbus_tcp_transport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "xl/dl_info.h"

namespace {

// A meter stand-in on loopback: for each request ADU it receives, the handler gives the bytes
// to send back (possibly several ADUs, or none).
class FakeServer {
 public:
  using Handler = std::function<std::vector<uint8_t>(const std::vector<uint8_t>& adu)>;
  explicit FakeServer(Handler handler) : mHandler(std::move(handler)) {
    mListen = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in the address is still 0, so the system picks a free one, which getsockname reads
    // back below. Listening starts before the constructor returns, so a client can connect at
    // once, even before the thread reaches accept.
    bind(mListen, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(mListen, 4);
    socklen_t size = sizeof a;
    getsockname(mListen, reinterpret_cast<sockaddr*>(&a), &size);
    mPort = ntohs(a.sin_port);
    mThread = std::thread([this] { Serve(); });
  }
  ~FakeServer() {
    mStop = true;
    // Wakes the thread when it waits in accept. A thread reading from a connected client goes on
    // until that client hangs up, and join waits for it; the tests therefore declare the transport
    // after the server, so that it is destroyed first.
    shutdown(mListen, SHUT_RDWR);
    close(mListen);
    mThread.join();
  }
  uint16_t Port() const { return mPort; }
  int Connections() const { return mConnections; }
  std::vector<std::vector<uint8_t>> Received() {
    std::lock_guard<std::mutex> lock(mLock);
    return mReceived;
  }

 private:
  // Serves one client at a time: a second connection is accepted only after the first has ended.
  void Serve() {
    while (!mStop) {
      const int c = accept(mListen, nullptr, nullptr);
      if (c < 0) return;
      ++mConnections;
      for (;;) {
        uint8_t header[7];
        if (recv(c, header, 7, MSG_WAITALL) != 7) break;
        std::vector<uint8_t> adu(header, header + 7);
        // The length field counts the unit id and the PDU, and the unit id is already the seventh
        // header byte. Length 4 gives 7 + 4 - 1 = 10 bytes, 3 of them PDU.
        adu.resize(7 + (header[4] << 8 | header[5]) - 1);
        if (recv(c, adu.data() + 7, adu.size() - 7, MSG_WAITALL) != ssize_t(adu.size() - 7)) break;
        {
          // Recorded before the answer is sent, so a client that has its reply finds its request
          // in Received().
          std::lock_guard<std::mutex> lock(mLock);
          mReceived.push_back(adu);
        }
        const auto out = mHandler(adu);
        // An empty answer leaves the connection open, so the client meets silence and not a close.
        // MSG_NOSIGNAL keeps a client that has already hung up from ending the test program with
        // SIGPIPE.
        if (!out.empty()) send(c, out.data(), out.size(), MSG_NOSIGNAL);
      }
      close(c);
    }
  }
  Handler mHandler;
  int mListen;
  uint16_t mPort;
  std::atomic<bool> mStop{false};
  std::atomic<int> mConnections{0};
  std::mutex mLock;
  std::vector<std::vector<uint8_t>> mReceived;
  std::thread mThread;
};

// Bytes 2 and 3, the protocol id, stay 0 from the vector's initialisation. A PDU of 3 bytes gets
// length 4 and makes an ADU of 10 bytes.
std::vector<uint8_t> Adu(uint16_t id, uint8_t unit, const std::vector<uint8_t>& pdu) {
  std::vector<uint8_t> a(7 + pdu.size());
  a[0] = uint8_t(id >> 8);
  a[1] = uint8_t(id);
  a[4] = uint8_t((pdu.size() + 1) >> 8);
  a[5] = uint8_t(pdu.size() + 1);
  a[6] = unit;
  std::copy(pdu.begin(), pdu.end(), a.begin() + 7);
  return a;
}

uint16_t IdOf(const std::vector<uint8_t>& adu) {
  return uint16_t(adu[0] << 8 | adu[1]);
}

TEST(ModbusTcpTransport, CarriesAnyFunctionFramedByTheLength) {
  // Function 100 with a long answer: no Modbus client library's framing would know its size.
  std::vector<uint8_t> big(200, 0x5A);
  big[0] = 100;
  FakeServer server([&](const std::vector<uint8_t>& adu) { return Adu(IdOf(adu), adu[6], big); });
  ModbusTcpTransport t("127.0.0.1", server.Port(), 1000);
  std::vector<uint8_t> reply;
  std::string reason;
  const uint8_t pdu[] = {100, 1, 2};
  ASSERT_TRUE(t.Exchange(7, pdu, sizeof pdu, true, reply, reason)) << reason;
  EXPECT_EQ(reply, big);
  ASSERT_TRUE(t.Exchange(9, pdu, sizeof pdu, true, reply, reason)) << reason;
  const auto got = server.Received();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], Adu(1, 7, {100, 1, 2}));  // protocol 0, length 4, the unit id
  EXPECT_EQ(got[1], Adu(2, 9, {100, 1, 2}));
  EXPECT_EQ(server.Connections(), 1);  // kept open
}

// A late answer to a given-up exchange, or on a gateway an answer from another unit, is not
// this frame's reply: it is skipped, and a frame that gets only such answers gets none.
TEST(ModbusTcpTransport, SkipsRepliesOfOtherTransactionsAndUnits) {
  const std::vector<uint8_t> wrong = {3, 2, 0xDE, 0xAD}, right = {3, 2, 0x12, 0x34};
  const struct {
    const char* what;
    int idShift, unitShift;
  } cases[] = {{"late transaction", -1, 0}, {"other unit", 0, 1}};
  for (const auto& c : cases) {
    for (const bool answered : {true, false}) {
      FakeServer server([&](const std::vector<uint8_t>& adu) {
        // The first request has id 1, so the late case answers with id 0; the other case answers
        // for unit 6 instead of 5.
        auto out = Adu(uint16_t(IdOf(adu) + c.idShift), uint8_t(adu[6] + c.unitShift), wrong);
        if (answered) {
          const auto good = Adu(IdOf(adu), adu[6], right);
          // Both ADUs leave in one send, so the transport has to find where the first ends by its
          // length field.
          out.insert(out.end(), good.begin(), good.end());
        }
        return out;
      });
      // The unanswered case has to wait out the whole timeout, so it gets a short one.
      ModbusTcpTransport t("127.0.0.1", server.Port(), answered ? 1000 : 200);
      std::vector<uint8_t> reply;
      std::string reason;
      const uint8_t pdu[] = {3, 0, 0, 0, 1};
      EXPECT_EQ(answered, t.Exchange(5, pdu, sizeof pdu, true, reply, reason)) << c.what;
      EXPECT_EQ(reply, answered ? right : std::vector<uint8_t>{}) << c.what;
      if (!answered) {
        EXPECT_EQ(reason, "no reply in time") << c.what;
      }
    }
  }
}

TEST(ModbusTcpTransport, TimeOutIsNoReplyAndTheNextFrameReconnects) {
  std::atomic<int> calls{0};
  FakeServer server([&](const std::vector<uint8_t>& adu) {
    if (calls++ == 0) return std::vector<uint8_t>{};  // the first request is never answered
    return Adu(IdOf(adu), adu[6], {6, 0, 1, 0, 2});
  });
  ModbusTcpTransport t("127.0.0.1", server.Port(), 150);
  const uint8_t pdu[] = {6, 0, 1, 0, 2};
  DL_Info frame;
  frame.body.subAddress = 3;
  frame.SetPayload(pdu, sizeof pdu);
  ByteWriter w;
  WriteDL_Info(frame, w);
  uint8_t reply[512];
  int32_t length = sizeof reply;
  ModbusTcpTransport::Callback(&t, w.Data(), int32_t(w.Size()), reply, &length);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(t.LastError(), "no reply in time");
  // The length is the buffer's capacity going in and the reply's size coming out; the timed-out
  // call left it at 0.
  length = sizeof reply;
  ModbusTcpTransport::Callback(&t, w.Data(), int32_t(w.Size()), reply, &length);
  ASSERT_GT(length, 0);
  DL_Info answer;
  ByteReader r(reply, size_t(length));
  ReadDL_Info(r, answer, false);
  EXPECT_EQ(answer.status, 0u);
  EXPECT_EQ(std::vector<uint8_t>(answer.Payload(), answer.Payload() + answer.PayloadLength()),
            (std::vector<uint8_t>(pdu, pdu + sizeof pdu)));
  // The second connection shows that the timed-out one was given up, so a late answer on it cannot
  // be taken for the next frame's.
  EXPECT_EQ(server.Connections(), 2);
}

TEST(ModbusTcpTransport, RefusedConnectionIsAReason) {
  uint16_t port = 0;
  {
    // Lives only long enough to yield a port number; once it is destroyed nothing listens there
    // and the connection is refused.
    FakeServer gone([](const std::vector<uint8_t>&) { return std::vector<uint8_t>{}; });
    port = gone.Port();
  }
  ModbusTcpTransport t("127.0.0.1", port, 500);
  std::vector<uint8_t> reply;
  std::string reason;
  const uint8_t pdu[] = {3, 0, 0, 0, 1};
  EXPECT_FALSE(t.Exchange(1, pdu, sizeof pdu, true, reply, reason));
  EXPECT_NE(reason.find("cannot connect to 127.0.0.1:"), std::string::npos) << reason;
}

TEST(ModbusTcpTransport, ParsesTheMeterAddress) {
  // Both parts must be present and the port must be a whole number from 1 to 65535; the last row
  // has more digits than a 64-bit integer holds.
  struct Case {
    const char* text;
    bool ok;
    const char* host;
    uint16_t port;
  } cases[] = {{"127.0.0.1:502", true, "127.0.0.1", 502},
               {"localhost:1", true, "localhost", 1},
               {"meter", false, "", 0},
               {":502", false, "", 0},
               {"h:", false, "", 0},
               {"h:0", false, "", 0},
               {"h:65536", false, "", 0},
               {"h:5x", false, "", 0},
               {"h:99999999999999999999", false, "", 0}};
  for (const auto& c : cases) {
    std::string host, reason;
    uint16_t port = 0;
    EXPECT_EQ(ModbusTcpTransport::ParseMeter(c.text, host, port, reason), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(host, c.host);
      EXPECT_EQ(port, c.port);
    }
  }
}

}  // namespace
