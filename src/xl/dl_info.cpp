/*
 * Translates a DL_Info packet to and from its byte stream, field by field in one fixed order that
 * reader and writer must keep the same. The address has its own codec; the scalar fields after it
 * pass through HostOrderReader or PutLE, lowest byte first and without padding. A 16-bit length
 * and the payload come last.
 */
#include "xl/dl_info.h"

namespace {

// Little-endian fields that stop quietly at the first one the input does not hold whole.
class HostOrderReader {
 public:
  explicit HostOrderReader(ByteReader& in) : mIn(in) {}
  template <class T>
  void Get(T& field) {
    if (!mOk || mIn.Remaining() < sizeof(T)) {
      // Once one field is cut short the later ones are skipped too, even a smaller one that would
      // still fit, so leftover bytes are not taken for the wrong field.
      mOk = false;
      return;
    }
    uint8_t b[sizeof(T)];
    mIn.Read(b, sizeof(T));
    T v = 0;
    // Runs from the last byte down to the first, so 34 12 gives 0x1234 whatever the machine's byte
    // order.
    for (size_t i = sizeof(T); i-- > 0;) v = static_cast<T>((v << 8) | b[i]);
    field = v;
  }
  bool Ok() const { return mOk; }

 private:
  ByteReader& mIn;
  bool mOk = true;
};

template <class T>
void PutLE(ByteWriter& out, T v) {
  uint8_t b[sizeof(T)];
  for (size_t i = 0; i < sizeof(T); ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
  out.Write(b, sizeof(T));
}

}  // namespace

void DL_Info::SetPayload(const uint8_t* bytes, size_t length) {
  if (length > kMaxPayload) throw ZRXmsg("DL_Info payload exceeds 65535 bytes");
  if (bytes == nullptr || length == 0)
    mPayload.clear();
  else
    mPayload.assign(bytes, bytes + length);
}

void ReadDL_Info(ByteReader& in, DL_Info& packet, bool strict) {
  packet.address.Decode(in);
  HostOrderReader r(in);
  r.Get(packet.protocolId);
  r.Get(packet.translatorId);
  r.Get(packet.status);
  r.Get(packet.flags);
  r.Get(packet.aux);
  packet.mPayload.clear();
  packet.body = DL_Info::Body();
  // A status cut off by short input keeps its earlier value, 2 in a new packet, so a strict read
  // refuses that as well.
  if (strict && packet.status != 0) throw DL_Info::DL_InfoExec();
  r.Get(packet.body.hostWord0);
  r.Get(packet.body.subAddress);
  r.Get(packet.body.hostWord2);
  r.Get(packet.body.hostWord3);
  r.Get(packet.body.deviceId);
  uint16_t length = 0;
  r.Get(length);
  if (!r.Ok() || length == 0) return;
  // Only the bytes that arrived: a short payload is cut to them.
  const size_t take = length < in.Remaining() ? length : in.Remaining();
  packet.mPayload.assign(in.Current(), in.Current() + take);
  in.Skip(take);
}

void WriteDL_Info(const DL_Info& packet, ByteWriter& out) {
  WriteDL_Info(packet, packet.Payload(), packet.PayloadLength(), out);
}

void WriteDL_Info(const DL_Info& packet, const uint8_t* payload, size_t length, ByteWriter& out) {
  // Must come before the cast to 16 bits below, which would turn 65536 into 0.
  if (length > DL_Info::kMaxPayload) throw ZRXmsg("DL_Info payload exceeds 65535 bytes");
  packet.address.Encode(out);
  PutLE(out, packet.protocolId);
  PutLE(out, packet.translatorId);
  PutLE(out, packet.status);
  PutLE(out, packet.flags);
  PutLE(out, packet.aux);
  PutLE(out, packet.body.hostWord0);
  PutLE(out, packet.body.subAddress);
  PutLE(out, packet.body.hostWord2);
  PutLE(out, packet.body.hostWord3);
  PutLE(out, packet.body.deviceId);
  PutLE(out, static_cast<uint16_t>(length));
  out.Write(length ? payload : nullptr, length);
}
