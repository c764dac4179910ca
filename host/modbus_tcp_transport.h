// The host tool's transport to a real meter: each frame's Modbus PDU travels over Modbus TCP.
// The MBAP header carries a transaction id, protocol 0, the length and the frame's sub-address
// as the unit id; the reply is framed by its MBAP length field alone, so any function code
// travels (20 and 100 included), and a reply with another transaction id (a late answer to an
// exchange that timed out) or another unit id (on a gateway, another unit's answer) is
// skipped. The connection is kept open between frames; a failed or timed-out exchange closes
// it, and the next frame connects again. A frame without a reply in time is answered to the
// library as no reply.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class ModbusTcpTransport {
 public:
  // meter: "host:port"; false with a reason when it does not read as one.
  static bool ParseMeter(const std::string& meter, std::string& host, uint16_t& port,
                         std::string& reason);

  ModbusTcpTransport(std::string host, uint16_t port, int timeoutMs);
  ~ModbusTcpTransport();
  ModbusTcpTransport(const ModbusTcpTransport&) = delete;
  ModbusTcpTransport& operator=(const ModbusTcpTransport&) = delete;

  // The HostCallback: context is the transport.
  static int32_t Callback(void* context, const uint8_t* frame, int32_t frameLength,
                          uint8_t* replyBuffer, int32_t* replyLength);

  // One exchange of a PDU with the unit: true with the reply PDU, false with the reason (the
  // connection is then closed). awaitReply false sends only.
  bool Exchange(uint8_t unit, const uint8_t* pdu, size_t length, bool awaitReply,
                std::vector<uint8_t>& reply, std::string& reason);

  size_t FramesSent() const { return mSent; }
  const std::string& LastError() const { return mLastError; }

 private:
  bool Connect(std::string& reason);
  bool ReadExactly(uint8_t* bytes, size_t length, int64_t deadlineMs, std::string& reason);
  void Close();

  std::string mHost;
  uint16_t mPort;
  int mTimeoutMs;
  int mSocket = -1;
  uint16_t mTransaction = 0;
  size_t mSent = 0;
  std::string mLastError;
};
