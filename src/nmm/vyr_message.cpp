/*
 * Frames a ZEMTMessage for the wire and takes one back off it, leaving the header and the body to
 * encode and decode themselves.
 */
#include "nmm/vyr_message.h"

#include "nmm/nmm_wire.h"

VYRMessage::VYRMessage(const ZEMT_Header& header, const NodeMessage* body)
    : mHeader(header), mBody(body ? body->Clone() : nullptr) {}

ByteReader& ReadZEMTMessage(ByteReader& in, ZEMTMessage& message) {
  (void)ReadTwoOrFourByteNumber(in);
  message.ReadHeader(in);
  message.SetBody(NodeMessage::Create(in));
  return in;
}

ByteWriter& WriteZEMTMessage(ByteWriter& out, const ZEMTMessage& message) {
  const NodeMessage* body = message.Body();
  if (!body) throw ZRXmsg("Unsupported node message");
  ByteWriter scratch;
  scratch.Reserve(message.Header().Length() + body->GetLength() + 8);
  message.WriteHeader(scratch);
  body->Encode(scratch);
  const size_t b = scratch.Size();
  // The prefix counts itself: 100 bytes of content give 102 in two bytes, while 32766 would give
  // 32768 and so take the four-byte form.
  if (b + 2 <= 0x7FFF)
    WriteU16BE(out, static_cast<uint16_t>(b + 2));
  else
    WriteU32BE(out, static_cast<uint32_t>(b + 4) | 0x80000000u);
  out.Write(scratch.Data(), b);
  return out;
}
