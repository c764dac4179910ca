// Reads arbitrary bytes as a request packet and its node message. What reads must write back to
// bytes that read again to the same fields and write again to the same bytes.
#include <cstdint>
#include <vector>

#include "nmm/vyr_message.h"
#include "xl/dl_info.h"

namespace {

[[noreturn]] void Mismatch() {
  __builtin_trap();
}

// Packet and node message of one decoding pass. Write replaces the packet's payload, so the two
// stay in step only through Read and Write.
struct Decoded {
  DL_Info packet;
  ZEMTMessage message;
};

// False when the bytes are refused.
bool Read(const uint8_t* data, size_t size, Decoded& out) {
  try {
    ByteReader in(data, size);
    ReadDL_Info(in, out.packet, true);
    // This reader is bounded by the payload length that the packet carries, not by the size of the
    // input, so the node message cannot take in bytes beyond the packet's payload.
    ByteReader payload(out.packet.Payload(), out.packet.PayloadLength());
    ReadZEMTMessage(payload, out.message);
    return true;
  } catch (const ZRXmsg&) {
    return false;
  }
}

std::vector<uint8_t> Write(Decoded& d) {
  ByteWriter message;
  WriteZEMTMessage(message, d.message);
  // A message too large for one packet gives an empty result, which the caller takes as nothing to
  // compare for the first write.
  if (message.Size() > DL_Info::kMaxPayload) return {};
  d.packet.SetPayload(message.Data(), message.Size());
  ByteWriter out;
  WriteDL_Info(d.packet, out);
  return out.Take();
}

bool SameFields(const DL_Info& a, const DL_Info& b) {
  return a.address == b.address && a.protocolId == b.protocolId &&
         a.translatorId == b.translatorId && a.status == b.status && a.flags == b.flags &&
         a.aux == b.aux && a.body.hostWord0 == b.body.hostWord0 &&
         a.body.subAddress == b.body.subAddress && a.body.hostWord2 == b.body.hostWord2 &&
         a.body.hostWord3 == b.body.hostWord3 && a.body.deviceId == b.body.deviceId;
}

bool SameHeader(const ZEMT_Header& a, const ZEMT_Header& b) {
  return a.Id() == b.Id() && a.Flags() == b.Flags() && a.GetSource() == b.GetSource() &&
         a.GetDestination() == b.GetDestination() && a.GetPassword() == b.GetPassword() &&
         a.SessionId() == b.SessionId() && a.Length() == b.Length();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Decoded first;
  if (!Read(data, size, first) || !first.message.Body()) return 0;
  // Taken before Write handles the message, so the later comparison uses the length as it was read
  // from the input.
  const uint32_t bodyLength = first.message.Body()->GetLength();
  const std::vector<uint8_t> once = Write(first);
  if (once.empty()) return 0;

  Decoded second;
  // The input may be refused freely, but bytes that Write produced must be accepted.
  if (!Read(once.data(), once.size(), second) || !second.message.Body()) Mismatch();
  if (!SameFields(first.packet, second.packet)) Mismatch();
  if (!SameHeader(first.message.Header(), second.message.Header())) Mismatch();
  const NodeMessage& body = *second.message.Body();
  if (body.GetLength() != bodyLength) Mismatch();
  if (body.GetMessageIncludedType() != first.message.Body()->GetMessageIncludedType()) Mismatch();
  // Compared with the first written form, not with the input, which may hold the same fields in
  // other bytes.
  if (Write(second) != once) Mismatch();
  return 0;
}
