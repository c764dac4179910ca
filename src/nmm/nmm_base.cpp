/*
 * Turns the bytes of a node message into the matching body object and supplies the default
 * behaviour that bodies fall back on. Create looks at the service byte and, for service 1, at the
 * type byte, builds an empty body and lets its own Decode read everything again from the service
 * byte on. Encode and Decode here handle that first byte alone, so derived codecs call them before
 * their own fields. The accessors below throw until a derived class overrides them.
 */
#include "nmm/nmm_base.h"

#include <ostream>

#include "nmm/nmm_mesg.h"
#include "nmm/nmm_wire.h"
#include "tools/comstream.h"

NodeMessage* NodeMessage::Create(ByteReader& in, int depth) {
  // Depths 0 to 8 pass, so an outermost body can hold eight more inside it; depth 9 throws before
  // a byte is read. This bounds the recursion through SystemResponse::Decode.
  if (depth > kMaxNesting) ThrowUnderflow(__FILE__, __LINE__);
  uint8_t service = 0;
  if (!in.ReadByte(service)) return nullptr;
  NodeMessage* body = nullptr;
  if (service == kSingle) {
    uint8_t type = 0;
    const bool haveType = in.PeekByte(type);
    // Steps back to the service byte, because Decode reads it again; the peek has not moved past
    // the type.
    in.PutBack();
    if (!haveType) ThrowUnderflow(__FILE__, __LINE__);
    switch (type) {
      case 0:
        body = new DUQ_MessageIncluded;
        break;
      case 1:
        body = new VerbatimIncluded;
        break;
      case 2:
        body = new BufferIncluded;
        break;
      case 16:
        body = new TimeMessageIncluded;
        break;
      case 17:
        // The two-argument constructor spares a clock reading that Decode would overwrite at once.
        body = new TimeMessageIncludedFull(0, 0);
        break;
      case 18:
        body = new ClearDUQ_Messages;
        break;
      case 24:
        body = new XLUseChannelMessage;
        break;
      case 31:
        body = new ChangePasswordMessage;
        break;
      case 80:
        body = new CTTPIncluded;
        break;
      case 255:
        body = new SystemResponse(depth);
        break;
      default:
        DiagnosticErr() << " NMm_Service = " << 1 << " NMm_MessageIncludedType = " << unsigned{type}
                        << std::endl;
        // The service byte has been put back by now, while the unknown-service return below leaves
        // it consumed.
        return nullptr;
    }
  } else if (service == kPoll) {
    in.PutBack();
    body = new PollDUQ_Message;
  } else {
    return nullptr;
  }
  try {
    body->Decode(in);
  } catch (...) {
    // The body is still a raw pointer here, so a failed Decode has to free it; on success the
    // caller owns it.
    delete body;
    throw;
  }
  return body;
}

void NodeMessage::Encode(ByteWriter& out) const {
  out.WriteByte(mService);
}

void NodeMessage::Print(std::ostream&, bool) const {}

void NodeMessage::Decode(ByteReader& in) {
  NMM_NEED_AT(GetU8(in, mService));
}

int NodeMessage::SetActionMode(int) {
  throw NoDUQ_MessageIncluded();
}
void NodeMessage::SetActions(uint16_t) {
  throw NoDUQ_MessageIncluded();
}
void NodeMessage::SetStatus(uint8_t) {
  throw NoDUQ_MessageIncluded();
}
void NodeMessage::SetPID(uint16_t) {
  throw NoDUQ_MessageIncluded();
}
void NodeMessage::SetPriority(uint8_t) {
  throw NoDUQ_MessageIncluded();
}
void NodeMessage::SetFrequency(uint8_t) {
  throw NoPollDUQ_Message();
}
void NodeMessage::SetPollFlags(uint8_t) {
  throw NoPollDUQ_Message();
}
void NodeMessage::SetPollPriority(uint8_t) {
  throw NoPollDUQ_Message();
}
void NodeMessage::SetSleep() {
  throw NoPollDUQ_Message();
}
void NodeMessage::SetAwaken() {
  throw NoPollDUQ_Message();
}
void NodeMessage::ClearProgram() {
  throw NoDUQ_MessageIncluded();
}
uint8_t NodeMessage::GetMessageIncludedType() const {
  throw NoDUQ_MessageIncluded();
}
DUQ_Message* NodeMessage::GetDUQ_Message() const {
  throw NoDUQ_MessageIncluded();
}
bool NodeMessage::IsSleep() const {
  throw NoDUQ_MessageIncluded();
}
bool NodeMessage::IsAwaken() const {
  throw NoDUQ_MessageIncluded();
}
uint16_t NodeMessage::GetPID() const {
  throw NoDUQ_MessageIncluded();
}
uint8_t NodeMessage::GetStatus() const {
  throw NoDUQ_MessageIncluded();
}
uint16_t NodeMessage::GetActions() const {
  throw NoDUQ_MessageIncluded();
}
uint8_t NodeMessage::GetPriority() const {
  throw NoDUQ_MessageIncluded();
}
uint8_t NodeMessage::GetFrequency() const {
  throw NoPollDUQ_Message();
}
uint8_t NodeMessage::GetPollPriority() const {
  throw NoPollDUQ_Message();
}
uint8_t NodeMessage::GetPollFlags() const {
  throw NoPollDUQ_Message();
}
