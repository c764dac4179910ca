// The node-message bodies: single messages of service 1, chosen by their type byte, and the poll
// message of service 2. Every multi-byte number is big-endian.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "nmm/duq_message.h"
#include "nmm/nmm_base.h"
#include "nmm/zemt_address.h"
#include "nmm/zemt_header.h"

// A body that stores its type byte and its encoded length.
class IncludedMessage : public NodeMessage {
 public:
  // length counts from the service byte on: type 16 passes 2, type 17 passes 2 + 4 + 4 = 10.
  // Bodies that carry data of varying size overwrite mLength later.
  IncludedMessage(uint8_t service, uint8_t type, uint32_t length)
      : NodeMessage(service), mType(type), mLength(length) {}
  uint8_t GetMessageIncludedType() const override { return mType; }
  // A stored value, not a measurement: a derived class has to update mLength when its content
  // changes size.
  uint32_t GetLength() const override { return mLength; }
  void Print(std::ostream& out, bool contents) const override;

 protected:
  void EncodeServiceAndType(ByteWriter& out) const;
  // Replaces mType with the byte read and makes no comparison with the type given to the
  // constructor, so the class has to be chosen rightly beforehand, as Create does by peeking.
  void DecodeServiceAndType(ByteReader& in);
  void PrintType(std::ostream& out) const;

  uint8_t mType;
  uint32_t mLength;
};

// Types 16 and 24: nothing but the type byte.
class TimeMessageIncluded : public IncludedMessage {
 public:
  TimeMessageIncluded() : IncludedMessage(kSingle, 16, 2) {}
  // Needed because the inherited Clone would copy just the NodeMessage part, losing the type and
  // length. The caller owns the new object.
  NodeMessage* Clone() const override { return new TimeMessageIncluded(*this); }
  void Encode(ByteWriter& out) const override { EncodeServiceAndType(out); }
  void Decode(ByteReader& in) override { DecodeServiceAndType(in); }
  TimeMessageIncluded* AsTimeMessageIncluded() override { return this; }
};

// Has the same two-byte layout as TimeMessageIncluded and differs in its type byte and its As
// method, by which callers can tell the two apart without a cast.
class XLUseChannelMessage : public IncludedMessage {
 public:
  XLUseChannelMessage() : IncludedMessage(kSingle, 24, 2) {}
  NodeMessage* Clone() const override { return new XLUseChannelMessage(*this); }
  void Encode(ByteWriter& out) const override { EncodeServiceAndType(out); }
  void Decode(ByteReader& in) override { DecodeServiceAndType(in); }
  XLUseChannelMessage* AsXLUseChannelMessage() override { return this; }
};

// Type 17: seconds since 1970 UTC and microseconds.
class TimeMessageIncludedFull : public IncludedMessage {
 public:
  // The current UTC time.
  TimeMessageIncludedFull();
  // 10 is service and type plus two 4-byte numbers. The values are taken as given: microseconds
  // are not limited to 999999.
  TimeMessageIncludedFull(uint32_t seconds, uint32_t microseconds)
      : IncludedMessage(kSingle, 17, 10), mSeconds(seconds), mMicroseconds(microseconds) {}
  NodeMessage* Clone() const override { return new TimeMessageIncludedFull(*this); }
  void Encode(ByteWriter& out) const override;
  void Decode(ByteReader& in) override;
  void Print(std::ostream& out, bool contents) const override;
  TimeMessageIncludedFull* AsTimeMessageIncludedFull() override { return this; }
  // Overrides an empty base version, so a caller may invoke it on a body of another kind without
  // effect.
  void SetCurrentTime() override;

  uint32_t Seconds() const { return mSeconds; }
  uint32_t Microseconds() const { return mMicroseconds; }

 private:
  uint32_t mSeconds;
  uint32_t mMicroseconds;
};

// Type 18: one node address.
class ClearDUQ_Messages : public IncludedMessage {
 public:
  // 6 is service, type and a 4-byte address. The value is fixed: Decode leaves it at 6 even when
  // the address arrived in 2 bytes.
  explicit ClearDUQ_Messages(const ZEMT_Address& address = ZEMT_Address())
      : IncludedMessage(kSingle, 18, 6), mAddress(address) {}
  NodeMessage* Clone() const override { return new ClearDUQ_Messages(*this); }
  void Encode(ByteWriter& out) const override;
  void Decode(ByteReader& in) override;
  void Print(std::ostream& out, bool contents) const override;
  ClearDUQ_Messages* AsClearDUQ_Messages() override { return this; }
  const ZEMT_Address& Address() const { return mAddress; }

 private:
  ZEMT_Address mAddress;
};

// Types 1 and 2: a 32-bit byte count and the bytes.
class ByteBlockIncluded : public IncludedMessage {
 public:
  // title is kept as a pointer and not copied, so it must outlive the object; the derived classes
  // pass string literals. 6 is the length with no bytes yet.
  ByteBlockIncluded(uint8_t type, const char* title)
      : IncludedMessage(kSingle, type, 6), mTitle(title) {}
  void Encode(ByteWriter& out) const override;
  void Decode(ByteReader& in) override;
  void Print(std::ostream& out, bool contents) const override;
  void SetBytes(const std::vector<uint8_t>& bytes);
  const std::vector<uint8_t>& Bytes() const { return mBytes; }

 private:
  const char* mTitle;
  std::vector<uint8_t> mBytes;
};

// This class and BufferIncluded share the whole codec of ByteBlockIncluded; apart from Clone and
// the As method, just the type byte and the printed title differ.
class VerbatimIncluded : public ByteBlockIncluded {
 public:
  VerbatimIncluded() : ByteBlockIncluded(1, "VERBATIM PACKET") {}
  NodeMessage* Clone() const override { return new VerbatimIncluded(*this); }
  VerbatimIncluded* AsVerbatimIncluded() override { return this; }
};

class BufferIncluded : public ByteBlockIncluded {
 public:
  BufferIncluded() : ByteBlockIncluded(2, "UPGRADE PACKET") {}
  NodeMessage* Clone() const override { return new BufferIncluded(*this); }
  BufferIncluded* AsBufferIncluded() override { return this; }
};

// Type 80: a packet whose first 2 bytes hold its own total size L.
class CTTPIncluded : public IncludedMessage {
 public:
  CTTPIncluded() : IncludedMessage(kSingle, 80, 2) {}
  NodeMessage* Clone() const override { return new CTTPIncluded(*this); }
  void Encode(ByteWriter& out) const override;
  // A size below 2 is refused with UnderflowStream: the packet holds at least its size bytes.
  void Decode(ByteReader& in) override;
  void Print(std::ostream& out, bool contents) const override;
  CTTPIncluded* AsCTTPIncluded() override { return this; }
  // The whole packet, its 2 size bytes included.
  const std::vector<uint8_t>& Packet() const { return mPacket; }

 private:
  // Empty until Decode fills it; from then on bytes 0 and 1 hold mPacket.size() in big-endian
  // order.
  std::vector<uint8_t> mPacket;
};

// A body that carries a program message: the program accessors act on it.
class DUQ_Carrier : public IncludedMessage {
 public:
  // fixedLength is what the body takes without its program message: 2 for DUQ_MessageIncluded and
  // 9 for PollDUQ_Message.
  DUQ_Carrier(uint8_t service, uint8_t type, uint32_t fixedLength)
      : IncludedMessage(service, type, fixedLength), mFixedLength(fixedLength) {}
  // Copies the program message itself, because a unique_ptr cannot be shared and a clone must be
  // changeable on its own.
  DUQ_Carrier(const DUQ_Carrier& o);

  int SetActionMode(int mode) override;
  void SetActions(uint16_t actions) override;
  void SetStatus(uint8_t status) override;
  void SetPID(uint16_t pid) override;
  void SetPriority(uint8_t priority) override;
  void ClearProgram() override;
  // The program stays owned by this object. After changing it through this pointer, call Refresh,
  // or GetLength keeps the old value; the setters above do so themselves.
  DUQ_Message* GetDUQ_Message() const override { return mDuq.get(); }
  uint16_t GetPID() const override { return Impl().Pid(); }
  uint8_t GetStatus() const override { return Impl().Status(); }
  uint16_t GetActions() const override { return Impl().Actions(); }
  uint8_t GetPriority() const override { return Impl().Priority(); }

  // Takes the program message over (null removes it).
  void SetDUQ_Message(DUQ_Message* duq);
  // Recomputes the program message's length and the body's.
  void Refresh();

 protected:
  const DUQ_MessageImpl& Impl() const;
  DUQ_MessageImpl& Impl();
  void DecodeProgram(ByteReader& in);

  std::unique_ptr<DUQ_Message> mDuq;

 private:
  // Kept apart from mLength so that Refresh can rebuild the sum from scratch instead of adding to
  // an old one.
  uint32_t mFixedLength;
};

// Type 0: one program message.
class DUQ_MessageIncluded : public DUQ_Carrier {
 public:
  explicit DUQ_MessageIncluded(DUQ_Message* duq = nullptr) : DUQ_Carrier(kSingle, 0, 2) {
    SetDUQ_Message(duq);
  }
  NodeMessage* Clone() const override { return new DUQ_MessageIncluded(*this); }
  void Encode(ByteWriter& out) const override;
  void Decode(ByteReader& in) override;
  void Print(std::ostream& out, bool contents) const override;
  DUQ_MessageIncluded* AsDUQ_MessageIncluded() override { return this; }
};

// Service 2: a program message to be polled at a frequency.
class PollDUQ_Message : public DUQ_Carrier {
 public:
  static constexpr uint8_t kSleep = 0x02;
  static constexpr uint8_t kAwaken = 0x04;
  static constexpr uint8_t kAlterFreq = 0x08;

  // 9 is 1 service byte, a 4-byte node address and 4 single bytes: frequency, priority, flags and
  // type. There is no program message until Decode or SetDUQ_Message supplies one, so the program
  // accessors throw before that.
  PollDUQ_Message() : DUQ_Carrier(kPoll, 0, 9) {}
  PollDUQ_Message(const PollDUQ_Message& o);
  NodeMessage* Clone() const override { return new PollDUQ_Message(*this); }
  void Encode(ByteWriter& out) const override;
  void Decode(ByteReader& in) override;
  void Print(std::ostream& out, bool contents) const override;
  PollDUQ_Message* AsPollDUQ_Message() override { return this; }

  void SetFrequency(uint8_t frequency) override;
  void SetPollFlags(uint8_t flags) override { mPollFlags = flags; }
  void SetPollPriority(uint8_t priority) override { mPollPriority = priority; }
  // Sleep and awaken exclude each other, so setting one clears the other while the remaining bits
  // stay: flags 0x0C become 0x0A.
  void SetSleep() override { mPollFlags = static_cast<uint8_t>((mPollFlags & ~kAwaken) | kSleep); }
  void SetAwaken() override { mPollFlags = static_cast<uint8_t>((mPollFlags & ~kSleep) | kAwaken); }
  // 6 is kSleep | kAwaken. With both bits set, as SetPollFlags or Decode can leave them, neither
  // test holds.
  bool IsSleep() const override { return (mPollFlags & 6) == 2; }
  bool IsAwaken() const override { return (mPollFlags & 6) == 4; }
  uint8_t GetFrequency() const override { return mFrequency; }
  uint8_t GetPollPriority() const override { return mPollPriority; }
  uint8_t GetPollFlags() const override { return mPollFlags; }
  const ZEMT_Address& Node() const { return mNode; }

 private:
  ZEMT_Address mNode;
  // Kept nonzero: SetFrequency, Decode and the copy constructor turn 0 into 3.
  uint8_t mFrequency = 3;
  uint8_t mPollPriority = 0;
  uint8_t mPollFlags = 0;
};

// Type 31: a code byte and a 0-, 2- or 8-byte password. Its type is not stored.
class ChangePasswordMessage : public NodeMessage {
 public:
  ChangePasswordMessage() = default;
  ChangePasswordMessage(uint8_t code, const ZEMT_Password& password)
      : mCode(code), mPassword(password) {}
  NodeMessage* Clone() const override { return new ChangePasswordMessage(*this); }
  void Encode(ByteWriter& out) const override;
  void Decode(ByteReader& in) override;
  void Print(std::ostream& out, bool contents) const override;
  uint8_t GetMessageIncludedType() const override { return 31; }
  uint32_t GetLength() const override { return static_cast<uint32_t>(mPassword.Length()) + 1; }
  uint8_t Code() const { return mCode; }
  const ZEMT_Password& Password() const { return mPassword; }

 private:
  uint8_t mCode = 0;
  ZEMT_Password mPassword;
};

// Type 255: a reply status and, optionally, the node message it answers. Its type is not stored.
class SystemResponse : public NodeMessage {
 public:
  // depth: how many bodies enclose this one.
  explicit SystemResponse(int depth = 0) : mDepth(depth) {}
  // Takes nested over; null means no nested message. mDepth stays 0 here, which matters just for a
  // later Decode.
  SystemResponse(uint8_t status, NodeMessage* nested) : mStatus(status), mNested(nested) {}
  SystemResponse(const SystemResponse& o);
  NodeMessage* Clone() const override { return new SystemResponse(*this); }
  void Encode(ByteWriter& out) const override;
  void Decode(ByteReader& in) override;
  void Print(std::ostream& out, bool contents) const override;
  uint8_t GetMessageIncludedType() const override { return 255; }
  uint32_t GetLength() const override { return mNested ? mNested->GetLength() + 1 : 1; }
  uint8_t Status() const { return mStatus; }
  const NodeMessage* Nested() const { return mNested.get(); }

 private:
  // Create hands it in so that Decode can pass mDepth + 1 on to the next level.
  int mDepth = 0;
  uint8_t mStatus = 0;
  std::unique_ptr<NodeMessage> mNested;
};
