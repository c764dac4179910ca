/*
 * Carries packets to a meter over one TCP socket. Callback unpacks a frame and hands its payload
 * to Exchange, which puts a 7-byte header in front, sends it and reads until the matching answer
 * arrives; Callback then packs that answer into a copy of the sent packet. Exchange opens the
 * socket when none is open. The socket is non-blocking, so sending and receiving wait in WaitFor
 * against an absolute deadline. Failures travel up as false with a reason, which Callback keeps in
 * mLastError while it reports a reply length of 0.
 */
#include "modbus_tcp_transport.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "xl/dl_info.h"

namespace {

// The steady clock keeps deadlines valid when the system time is changed.
int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Waits until the socket is ready for events or the deadline passes: false on time-out.
bool WaitFor(int socket, short events, int64_t deadlineMs, std::string& reason) {
  for (;;) {
    // Worked out again on each pass, so an interrupted or capped poll does not lengthen the total
    // wait.
    const int64_t left = deadlineMs - NowMs();
    if (left <= 0) {
      reason = "no reply in time";
      return false;
    }
    pollfd p{socket, events, 0};
    // The cap keeps the value within an int. With 150000 ms left, the loop polls for 60000, 60000
    // and then about 30000 ms.
    const int n = poll(&p, 1, static_cast<int>(std::min<int64_t>(left, 60000)));
    // An error or hang-up on the socket also counts as ready; the caller's next socket call then
    // reports it.
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) {
      reason = std::string("poll: ") + std::strerror(errno);
      return false;
    }
  }
}

}  // namespace

bool ModbusTcpTransport::ParseMeter(const std::string& meter, std::string& host, uint16_t& port,
                                    std::string& reason) {
  // The last colon splits the text, so "::1:502" gives host "::1" and port 502.
  const auto colon = meter.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == meter.size()) {
    reason = "not host:port";
    return false;
  }
  const std::string p = meter.substr(colon + 1);
  // Five digits at most and nothing but digits, so stoul cannot throw here. "99999" gets past
  // those two tests and is refused by the range test.
  if (p.size() > 5 || p.find_first_not_of("0123456789") != std::string::npos ||
      std::stoul(p) == 0 || std::stoul(p) > 65535) {
    reason = "not a port number: '" + p + "'";
    return false;
  }
  host = meter.substr(0, colon);
  port = static_cast<uint16_t>(std::stoul(p));
  return true;
}

ModbusTcpTransport::ModbusTcpTransport(std::string host, uint16_t port, int timeoutMs)
    : mHost(std::move(host)), mPort(port), mTimeoutMs(timeoutMs) {}

ModbusTcpTransport::~ModbusTcpTransport() {
  Close();
}

void ModbusTcpTransport::Close() {
  if (mSocket >= 0) close(mSocket);
  mSocket = -1;
}

bool ModbusTcpTransport::Connect(std::string& reason) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(mPort);
  if (const int rc = getaddrinfo(mHost.c_str(), service.c_str(), &hints, &found); rc != 0) {
    reason = mHost + ": " + gai_strerror(rc);
    return false;
  }
  // One deadline is shared by all the addresses found. It starts after the name lookup, whose time
  // is not counted.
  const int64_t deadline = NowMs() + mTimeoutMs;
  // Set in advance as the start of the message; each address that fails to connect adds its own
  // error to it.
  reason = "cannot connect to " + mHost + ":" + service;
  for (addrinfo* a = found; a && mSocket < 0; a = a->ai_next) {
    const int s =
        socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (s < 0) continue;
    int error = 0;
    if (connect(s, a->ai_addr, a->ai_addrlen) != 0) {
      error = errno;
      std::string why;
      if (error == EINPROGRESS && WaitFor(s, POLLOUT, deadline, why)) {
        // Writable only means that the attempt has ended. SO_ERROR tells how: 0 when connected,
        // otherwise the error that the test below handles.
        socklen_t size = sizeof error;
        getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &size);
      } else if (error == EINPROGRESS) {
        error = ETIMEDOUT;
      }
    }
    if (error != 0) {
      reason += std::string(": ") + std::strerror(error);
      close(s);
      continue;
    }
    const int one = 1;
    // Sends small requests at once instead of holding them back until earlier data is
    // acknowledged.
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    mSocket = s;
  }
  freeaddrinfo(found);
  return mSocket >= 0;
}

// TCP may deliver a 7-byte header as 3 bytes and then 4, so the loop collects pieces until length
// is reached. On failure the bytes already read are lost to the stream, which is why Exchange
// closes the connection.
bool ModbusTcpTransport::ReadExactly(uint8_t* bytes, size_t length, int64_t deadlineMs,
                                     std::string& reason) {
  size_t got = 0;
  while (got < length) {
    if (!WaitFor(mSocket, POLLIN, deadlineMs, reason)) return false;
    const ssize_t n = recv(mSocket, bytes + got, length - got, 0);
    if (n == 0) {
      reason = "the meter closed the connection";
      return false;
    }
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      reason = std::string("recv: ") + std::strerror(errno);
      return false;
    }
    got += static_cast<size_t>(n);
  }
  return true;
}

bool ModbusTcpTransport::Exchange(uint8_t unit, const uint8_t* pdu, size_t length, bool awaitReply,
                                  std::vector<uint8_t>& reply, std::string& reason) {
  reply.clear();
  // The header's 16-bit length also counts the unit byte, so 65534 + 1 = 65535 is the most it can
  // express.
  if (length == 0 || length > 65534) {
    reason = "a PDU of " + std::to_string(length) + " bytes cannot travel";
    return false;
  }
  if (mSocket < 0 && !Connect(reason)) return false;
  // Frames that await no reply use up an id too, so an answer to one of them does not match the
  // next exchange. After 65535 the id wraps to 0.
  const uint16_t id = ++mTransaction;
  // The vector starts zeroed, which leaves the protocol field, bytes 2 and 3, at 0.
  std::vector<uint8_t> adu(7 + length);
  adu[0] = static_cast<uint8_t>(id >> 8);
  adu[1] = static_cast<uint8_t>(id);
  // A 5-byte PDU gives length 6, stored as 0 and 6, in an ADU of 12 bytes.
  adu[4] = static_cast<uint8_t>((length + 1) >> 8);
  adu[5] = static_cast<uint8_t>(length + 1);
  adu[6] = unit;
  std::copy(pdu, pdu + length, adu.begin() + 7);
  // Covers sending, waiting and skipped replies together, so a stream of foreign replies cannot
  // prolong the exchange.
  const int64_t deadline = NowMs() + mTimeoutMs;
  for (size_t sent = 0; sent < adu.size();) {
    if (!WaitFor(mSocket, POLLOUT, deadline, reason)) return Close(), false;
    // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a SIGPIPE
    // that would end the process.
    const ssize_t n = send(mSocket, adu.data() + sent, adu.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n < 0) {
      reason = std::string("send: ") + std::strerror(errno);
      return Close(), false;
    }
    sent += static_cast<size_t>(n);
  }
  if (!awaitReply) return true;
  for (;;) {
    uint8_t header[7];
    if (!ReadExactly(header, sizeof header, deadline, reason)) return Close(), false;
    const uint16_t replyId = static_cast<uint16_t>(header[0] << 8 | header[1]);
    const uint16_t protocol = static_cast<uint16_t>(header[2] << 8 | header[3]);
    const uint16_t size = static_cast<uint16_t>(header[4] << 8 | header[5]);
    if (protocol != 0 || size < 2) {
      reason = "not a Modbus TCP reply (protocol " + std::to_string(protocol) + ", length " +
               std::to_string(size) + ")";
      return Close(), false;
    }
    // The unit byte counted in size is already in header[6]. The body is read even when the reply
    // will be skipped, so that the next read starts at a header.
    std::vector<uint8_t> body(size - 1u);
    if (!ReadExactly(body.data(), body.size(), deadline, reason)) return Close(), false;
    if (replyId == id && header[6] == unit) {
      reply = std::move(body);
      return true;
    }
    // A late reply to an exchange that was given up, or on a gateway one from another unit:
    // not this frame's.
  }
}

int32_t ModbusTcpTransport::Callback(void* context, const uint8_t* frame, int32_t frameLength,
                                     uint8_t* replyBuffer, int32_t* replyLength) {
  auto* t = static_cast<ModbusTcpTransport*>(context);
  ++t->mSent;
  DL_Info sent;
  ByteReader in(frame, frameLength > 0 ? static_cast<size_t>(frameLength) : 0);
  // replyLength holds the buffer's capacity on entry and the reply's size on return, so it is read
  // before it is zeroed.
  const int32_t capacity = replyLength ? *replyLength : 0;
  if (replyLength) *replyLength = 0;
  try {
    ReadDL_Info(in, sent, false);
  } catch (...) {
    t->mLastError = "a frame that is not a packet";
    return 0;
  }
  const bool awaitReply = !(sent.flags & DL_Info::kNoReply) && replyBuffer && replyLength;
  std::vector<uint8_t> pdu;
  std::string reason;
  if (!t->Exchange(static_cast<uint8_t>(sent.body.subAddress), sent.Payload(), sent.PayloadLength(),
                   awaitReply, pdu, reason)) {
    t->mLastError = reason;
    return 0;
  }
  if (!awaitReply) return 0;
  // Starting from the sent packet keeps its other fields in the reply; only the status and payload
  // are replaced.
  DL_Info reply(sent);
  reply.status = 0;
  reply.SetPayload(pdu.data(), pdu.size());
  ByteWriter out;
  WriteDL_Info(reply, out);
  // A reply is delivered whole or not at all. A negative capacity counts as 0.
  if (out.Size() > static_cast<size_t>(std::max(capacity, 0))) {
    t->mLastError = "a reply larger than the library's buffer";
    return 0;
  }
  std::copy(out.Data(), out.Data() + out.Size(), replyBuffer);
  *replyLength = static_cast<int32_t>(out.Size());
  return 0;
}
