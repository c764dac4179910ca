// The envelope of a node message: its header and its body. On the wire a ZEMTMessage is a
// two-or-four-byte length prefix (the total size, the prefix included), the header and the body.
#pragma once

#include "nmm/nmm_base.h"
#include "nmm/zemt_header.h"
#include "tools/bytestream.h"
#include "tools/utils/refptr.h"

class VYRMessage : public RefBase {
 public:
  VYRMessage() = default;
  // Copies the header and holds a clone of the body (the caller keeps its own).
  VYRMessage(const ZEMT_Header& header, const NodeMessage* body);

  // The base form has no session id.
  virtual void ReadHeader(ByteReader& in) { mHeader.DecodeWithoutSession(in); }
  virtual void WriteHeader(ByteWriter& out) const { mHeader.EncodeWithoutSession(out); }

  ZEMT_Header& Header() { return mHeader; }
  const ZEMT_Header& Header() const { return mHeader; }
  // Null when the body was of an unknown service or type.
  NodeMessage* Body() const { return mBody.Get(); }
  // Takes the body over, releasing the one held before.
  void SetBody(NodeMessage* body) { mBody = RefPtr<NodeMessage>(body); }

 private:
  ZEMT_Header mHeader;
  RefPtr<NodeMessage> mBody;
};

class ZEMTMessage : public VYRMessage {
 public:
  using VYRMessage::VYRMessage;
  void ReadHeader(ByteReader& in) override { Header().Decode(in); }
  void WriteHeader(ByteWriter& out) const override { Header().Encode(out); }
};

// Reads one message from a stream at its length prefix. The prefix is read and not used: the
// content is decoded field by field and bytes after the body are ignored. UnderflowStream when
// the input ends inside a field.
ByteReader& ReadZEMTMessage(ByteReader& in, ZEMTMessage& message);
// Writes the message with the length prefix of the bytes actually produced. A message without a
// body raises ZRXmsg.
ByteWriter& WriteZEMTMessage(ByteWriter& out, const ZEMTMessage& message);
