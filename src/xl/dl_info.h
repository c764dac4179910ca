// The legacy DLI packet that wraps every request, reply and frame exchanged with the host: a
// header in host (little-endian) order, except its big-endian node address, and a payload of at
// most 65535 bytes.
#pragma once

#include <cstdint>
#include <vector>

#include "nmm/zemt_address.h"
#include "tools/bytestream.h"
#include "tools/zrxmsg.h"

class DL_Info {
 public:
  static constexpr uint8_t kNoReply = 0x01;
  static constexpr uint8_t kBroadcast = 0x04;
  static constexpr uint32_t kMaxPayload = 0xFFFF;

  // The fields that a strict read clears before it reads them, and that copies take as a unit.
  struct Body {
    uint32_t hostWord0 = 0;  // bit 1 is cleared in a reply
    uint32_t subAddress = 0;
    uint32_t hostWord2 = 0;
    uint16_t hostWord3 = 0;
    uint16_t deviceId = 0;
  };

  // Refused by a strict read: the text is always "Bad Packet".
  class DL_InfoExec : public ZRXmsg {
   public:
    DL_InfoExec() : ZRXmsg("Bad Packet") {}
    virtual DL_InfoExec* Clone() const { return new DL_InfoExec(*this); }
  };

  DL_Info() = default;
  DL_Info(const DL_Info&) = default;
  DL_Info& operator=(const DL_Info&) = default;
  virtual ~DL_Info() = default;

  uint16_t PayloadLength() const { return static_cast<uint16_t>(mPayload.size()); }
  // Null when there is no payload.
  const uint8_t* Payload() const { return mPayload.empty() ? nullptr : mPayload.data(); }
  // A payload above 65535 bytes raises ZRXmsg.
  void SetPayload(const uint8_t* bytes, size_t length);
  void ClearPayload() { mPayload.clear(); }
  // Moves the payload into out (its bytes, without a copy); the packet's payload is then out's
  // old content.
  void SwapPayload(std::vector<uint8_t>& out) { mPayload.swap(out); }

  Body body;
  ZEMT_Address address;
  uint16_t protocolId = 0;
  uint16_t translatorId = 0;
  uint32_t status = 2;
  uint8_t flags = 0;
  uint8_t aux = 0;

 private:
  friend void ReadDL_Info(ByteReader& in, DL_Info& packet, bool strict);
  std::vector<uint8_t> mPayload;
};

// Reads a packet. The address raises UnderflowStream when it is cut short; any other field that
// the input does not hold whole keeps its value, and the payload holds only the bytes that
// arrived. Strict: a status other than 0 raises DL_InfoExec with the body left zero.
void ReadDL_Info(ByteReader& in, DL_Info& packet, bool strict);
void WriteDL_Info(const DL_Info& packet, ByteWriter& out);
// Writes packet with the given payload in place of its own; a payload above 65535 bytes raises
// ZRXmsg before anything is written.
void WriteDL_Info(const DL_Info& packet, const uint8_t* payload, size_t length, ByteWriter& out);
