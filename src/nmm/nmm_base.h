// The body of a node message: one object of the NodeMessage family, chosen on decoding by a
// service byte and, for service 1, a message-included type byte. One wide interface lets the
// request path reach the program message and the poll parameters of any body; a body that lacks
// the asked-for part raises NoDUQ_MessageIncluded or NoPollDUQ_Message.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "nmm/zemt_exception.h"
#include "tools/bytestream.h"

class DUQ_Message;
class XLUseChannelMessage;
class TimeMessageIncluded;
class TimeMessageIncludedFull;
class ClearDUQ_Messages;
class DUQ_MessageIncluded;
class BufferIncluded;
class CTTPIncluded;
class PollDUQ_Message;
class VerbatimIncluded;

class NodeMessage {
 public:
  static constexpr uint8_t kSingle = 1;
  static constexpr uint8_t kPoll = 2;
  // How deep SystemResponse bodies may nest inside each other.
  static constexpr int kMaxNesting = 8;

  explicit NodeMessage(uint8_t service = kSingle) : mService(service) {}
  NodeMessage(const NodeMessage&) = default;
  NodeMessage& operator=(const NodeMessage&) = delete;
  virtual ~NodeMessage() = default;

  // Reads one body: null for an unknown service or type (an unknown type also writes a line to
  // the module's standard error stream) and for an empty stream. depth counts the bodies that
  // enclose this one; one nested deeper than kMaxNesting raises UnderflowStream.
  static NodeMessage* Create(ByteReader& in, int depth = 0);

  virtual NodeMessage* Clone() const { return new NodeMessage(*this); }
  virtual void Encode(ByteWriter& out) const;
  virtual void Print(std::ostream& out, bool contents) const;
  virtual void Decode(ByteReader& in);

  virtual XLUseChannelMessage* AsXLUseChannelMessage() { return nullptr; }
  virtual TimeMessageIncluded* AsTimeMessageIncluded() { return nullptr; }
  virtual TimeMessageIncludedFull* AsTimeMessageIncludedFull() { return nullptr; }
  virtual ClearDUQ_Messages* AsClearDUQ_Messages() { return nullptr; }
  virtual DUQ_MessageIncluded* AsDUQ_MessageIncluded() { return nullptr; }
  virtual BufferIncluded* AsBufferIncluded() { return nullptr; }
  virtual CTTPIncluded* AsCTTPIncluded() { return nullptr; }
  virtual PollDUQ_Message* AsPollDUQ_Message() { return nullptr; }
  virtual VerbatimIncluded* AsVerbatimIncluded() { return nullptr; }

  // Program-message accessors (NoDUQ_MessageIncluded here).
  // Switches between execute alone (0x04) and create, execute and destroy (0x0E): 1 on a
  // change, -1 otherwise.
  virtual int SetActionMode(int mode);
  virtual void SetActions(uint16_t actions);
  virtual void SetStatus(uint8_t status);
  virtual void SetPID(uint16_t pid);
  virtual void SetPriority(uint8_t priority);
  // Poll accessors (NoPollDUQ_Message here).
  virtual void SetFrequency(uint8_t frequency);
  virtual void SetPollFlags(uint8_t flags);
  virtual void SetPollPriority(uint8_t priority);
  virtual void SetSleep();
  virtual void SetAwaken();
  virtual void ClearProgram();
  virtual void SetCurrentTime() {}
  virtual uint8_t GetMessageIncludedType() const;
  virtual DUQ_Message* GetDUQ_Message() const;
  virtual bool IsSleep() const;
  virtual bool IsAwaken() const;
  virtual uint16_t GetPID() const;
  virtual uint8_t GetStatus() const;
  virtual uint16_t GetActions() const;
  virtual uint8_t GetPriority() const;
  virtual uint8_t GetFrequency() const;
  virtual uint8_t GetPollPriority() const;
  virtual uint8_t GetPollFlags() const;
  virtual uint32_t GetLength() const { return 1; }

  uint8_t Service() const { return mService; }

 private:
  uint8_t mService;
};
