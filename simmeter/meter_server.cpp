/*
 * Serves Modbus TCP clients from one poll loop. Read gathers a client's bytes, AnswerFrames cuts
 * them into frames, and Answer has the model screen each one before libmodbus replies into a local
 * socket pair, from which the reply is moved to the client's queue for Write to send. The model
 * and the libmodbus context are shared by all clients without a lock, which relies on this single
 * thread.
 */
#include "meter_server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace SimMeter {
namespace {

// Answers queued beyond this: the client is not read until it takes them.
constexpr size_t kMaxQueuedBytes = 16 * MODBUS_TCP_MAX_ADU_LENGTH;

uint16_t GetWord(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

}  // namespace

// If the context or the socket pair cannot be made, mAnswerIn stays -1 and Run returns false at
// once.
MeterServer::MeterServer(MeterModel& model, int listener, int stop, uint8_t unit)
    : mModel(model), mListener(listener), mStop(stop), mUnit(unit) {
  // Only the answer's bytes come from libmodbus: its context never connects anywhere.
  mModbus = modbus_new_tcp("127.0.0.1", 0);
  int pair[2];
  if (mModbus && socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) == 0) {
    mAnswerIn = pair[0];
    mAnswerOut = pair[1];
    modbus_set_socket(mModbus, mAnswerIn);
    // libmodbus sleeps for its response time-out before some exceptions: not on this thread.
    modbus_set_response_timeout(mModbus, 0, 1);
  }
  // Accept loops until no connection is waiting, so a blocking listener would stall every client
  // there.
  fcntl(mListener, F_SETFL, fcntl(mListener, F_GETFL) | O_NONBLOCK);
}

// The listener and the stop descriptor are not closed here; they stay with the caller.
MeterServer::~MeterServer() {
  for (const Client& c : mClients) close(c.socket);
  if (mAnswerIn >= 0) close(mAnswerIn);
  if (mAnswerOut >= 0) close(mAnswerOut);
  if (mModbus) modbus_free(mModbus);
}

bool MeterServer::Run() {
  if (mAnswerIn < 0) return false;
  std::vector<pollfd> polled;
  for (;;) {
    polled.clear();
    // The order is fixed: stop at 0, the listener at 1, client i at i + 2.
    polled.push_back({mStop, POLLIN, 0});
    polled.push_back({mListener, POLLIN, 0});
    for (const Client& c : mClients) {
      short events = c.out.size() < kMaxQueuedBytes ? POLLIN : 0;
      if (!c.out.empty()) events |= POLLOUT;
      polled.push_back({c.socket, events, 0});
    }
    if (poll(polled.data(), polled.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (polled[0].revents) return true;
    // Closes the gaps left by dropped clients in place: with A, B, C and B closed, C moves to slot
    // 1 and the size becomes 2.
    size_t kept = 0;
    for (size_t i = 0; i < mClients.size(); ++i) {
      Client& c = mClients[i];
      const short events = polled[i + 2].revents;
      bool keep = !(events & (POLLERR | POLLHUP | POLLNVAL));
      if (keep && (events & POLLIN)) keep = Read(c);
      if (keep && (events & POLLOUT)) keep = Write(c);
      if (!keep) {
        close(c.socket);
        continue;
      }
      if (kept != i) mClients[kept] = std::move(c);
      ++kept;
    }
    mClients.resize(kept);
    // Accept comes last because it appends to mClients, and a new client has no entry in polled
    // for this round.
    if (polled[1].revents & POLLIN) Accept();
  }
}

void MeterServer::Accept() {
  for (;;) {
    const int s = accept4(mListener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (s < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) std::perror("kt2610_simmeter: accept");
      return;
    }
    // Taking the connection and closing it removes it from the backlog; left there, it would keep
    // the listener readable and poll would return without pause.
    if (mClients.size() >= kMaxClients) {
      std::fprintf(stderr, "kt2610_simmeter: refused a client: it serves %zu at most\n",
                   kMaxClients);
      close(s);
      continue;
    }
    const int one = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    mClients.push_back({s, {}, {}});
  }
}

bool MeterServer::Read(Client& client) {
  uint8_t bytes[4096];
  const ssize_t n = recv(client.socket, bytes, sizeof bytes, 0);
  if (n == 0) return false;
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
  client.in.insert(client.in.end(), bytes, bytes + n);
  return AnswerFrames(client);
}

bool MeterServer::Write(Client& client) {
  // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
  // could end the process.
  const ssize_t n = send(client.socket, client.out.data(), client.out.size(), MSG_NOSIGNAL);
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
  client.out.erase(client.out.begin(), client.out.begin() + n);
  return AnswerFrames(client);  // the frames held back while the queue was full
}

bool MeterServer::AnswerFrames(Client& client) {
  size_t at = 0;
  while (client.out.size() < kMaxQueuedBytes && client.in.size() - at >= 7) {
    const uint8_t* frame = client.in.data() + at;
    // The length field counts from byte 6, so a read request with length 6 is 12 bytes in all.
    const size_t length = GetWord(frame + 4);  // the unit id and the PDU
    // Not Modbus TCP: nothing after it can be framed.
    if (GetWord(frame + 2) != 0 || length < 2 || length > MODBUS_TCP_MAX_ADU_LENGTH - 6)
      return false;
    if (client.in.size() - at < 6 + length) break;
    Answer(frame, 6 + length, client.out);
    at += 6 + length;
  }
  client.in.erase(client.in.begin(), client.in.begin() + static_cast<std::ptrdiff_t>(at));
  return true;
}

void MeterServer::Answer(const uint8_t* frame, size_t length, std::vector<uint8_t>& out) {
  // 0 and 255 address a Modbus TCP device directly, whatever its unit id.
  if (frame[6] != mUnit && frame[6] != 0 && frame[6] != 255) return;
  const uint8_t* pdu = frame + 7;
  const size_t pduLength = length - 7;
  const uint8_t code = mModel.Screen(pdu, pduLength);
  if (code) {
    modbus_reply_exception(mModbus, frame, code);
  } else if (modbus_reply(mModbus, frame, static_cast<int>(length), mModel.Mapping()) >= 0) {
    mModel.AfterReply(pdu, pduLength);
  }
  uint8_t answer[MODBUS_TCP_MAX_ADU_LENGTH];
  // The socket is non-blocking, so recv fails once the pair is empty and ends the loop. Bytes left
  // behind would end up in the next client's answer.
  for (ssize_t n; (n = recv(mAnswerOut, answer, sizeof answer, 0)) > 0;)
    out.insert(out.end(), answer, answer + n);
}

}  // namespace SimMeter
