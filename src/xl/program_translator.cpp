/*
 * Answers program requests in two phases that share one cache entry per request. AddProgramRequest
 * decodes the program on first sight and offers its statements for preparation, pass after pass,
 * until each is prepared or has failed; MakeProgramResponse then finds the same entry, runs the
 * statements in order and writes their values one after another into the result buffer. An error
 * in one statement becomes a value in its place, while a blocking status replaces the results of
 * the whole request. BeginTransaction must come first, since it empties the cache.
 */
#include "xl/program_translator.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "nmm/nmm_mesg.h"
#include "tools/format.h"
#include "tools/zrxmsg.h"
#include "vyr/typescpp/duqdecode.h"
#include "vyr/typescpp/duqwriter.h"
#include "xl/response_status.h"

namespace XLVYR {

namespace {

constexpr uint16_t kRequestBit = DUQ_MessageImpl::kRequest;
constexpr uint16_t kExecuteBit = DUQ_MessageImpl::kExecute;
constexpr uint16_t kEchoBit = DUQ_MessageImpl::kEcho;

bool IsChannelUse(const NodeMessage& body) {
  return body.GetMessageIncludedType() == 24;
}

// The result buffer of the requests on one thread: allocated once, never zeroed (the reply takes
// only the bytes written). A response made while the thread's buffer is in use (a statement
// that makes a request of its own) gets a buffer of its own.
class ResultBuffer {
 public:
  // Of two nested buffers the inner one finds inUse set, allocates its own bytes and leaves mSlot
  // null, which keeps its destructor from clearing the flag of the outer one.
  ResultBuffer() {
    Slot& slot = ThreadSlot();
    if (!slot.inUse) {
      if (!slot.bytes) slot.bytes.reset(new uint8_t[VYRProgramTranslator::kResultBufferSize]);
      slot.inUse = true;
      mSlot = &slot;
      mBytes = slot.bytes.get();
    } else {
      mOwn.reset(new uint8_t[VYRProgramTranslator::kResultBufferSize]);
      mBytes = mOwn.get();
    }
  }
  ~ResultBuffer() {
    if (mSlot) mSlot->inUse = false;
  }
  ResultBuffer(const ResultBuffer&) = delete;
  ResultBuffer& operator=(const ResultBuffer&) = delete;

  uint8_t* Data() const { return mBytes; }

 private:
  struct Slot {
    std::unique_ptr<uint8_t[]> bytes;
    bool inUse = false;
  };
  static Slot& ThreadSlot() {
    thread_local Slot slot;
    return slot;
  }

  Slot* mSlot = nullptr;
  std::unique_ptr<uint8_t[]> mOwn;
  uint8_t* mBytes;
};

// The error value of the statement-level exception being handled, built in the argument's
// arena; a ProgramError, and anything that is no statement's error, passes on.
ExceptionType* StatementError(DUQType* argument) {
  MemoryBlob* blob = argument->blob();
  try {
    // Rethrows the exception in flight to sort it by type, so this may run only inside a catch
    // block; with none in flight the bare throw would end the process.
    throw;
  } catch (const MappedVYRException& e) {
    return e.Text().IsEmpty() ? new (blob) ExceptionType(blob, e.Code(), *argument)
                              : new (blob)
                                    ExceptionType(blob, e.Code(), *argument, e.Text().View());
  } catch (const Except_type& code) {
    return new (blob) ExceptionType(blob, static_cast<uint32_t>(code), *argument);
  } catch (const ProgramError&) {
    // ProgramError is a ZRXmsg too, so its clause has to stand before the general one, which would
    // turn it into code 3 for one statement.
    throw;
  } catch (const ZRXmsg& e) {
    // One bad statement answers for itself; the other statements of the program still run.
    return new (blob) ExceptionType(blob, 3, *argument, e.Message().View());
  }
}

}  // namespace

VYRProgramTranslator::VYRProgramTranslator() {
  mProgramCache.reserve(11);
}

// Entries are keyed by request address, and pooled blocks can give a freed request's address to a
// later one; without the clearing, a new request could find the decoded program of an old one.
void VYRProgramTranslator::BeginTransaction(XL::Transaction& main) {
  mBlockingStatus = XL::ResponseOkay;
  ClearProgramCache();
  Translator::BeginTransaction(main);
}

void VYRProgramTranslator::AddToSubTransaction(XL::Request* request, XL::Transaction& main,
                                               IRefPtr<XL::Transaction>& sub) {
  // After a failed exchange the request is closed without reaching the base class, so it adds no
  // device requests; MakeProgramResponse reports the blocking status if execution was asked for.
  if (mBlockingStatus != XL::ResponseOkay) {
    MarkHandled(request);
    return;
  }
  Translator::AddToSubTransaction(request, main, sub);
}

void VYRProgramTranslator::AddProgramRequest(VYRRequest& request, XL::Transaction& main,
                                             IRefPtr<XL::Transaction>& sub) {
  NodeMessage& body = *request.Message().Body();
  if (IsChannelUse(body)) {
    if (PrepareExecution(main, sub)) MarkHandled(&request);
    return;
  }
  const uint16_t actions = body.GetActions();
  if (!(actions & kRequestBit)) throw ZRXmsg("Not a request");
  if (!(actions & kExecuteBit)) {
    MarkHandled(&request);
    return;
  }
  if (!PrepareExecution(main, sub) || (sub && sub->IsComplete())) return;
  ProgramCacheEntry& entry = *GetProgramEntry(request);
  size_t done = 0;
  for (size_t i = 0; i < entry.statements.size(); ++i) {
    if (entry.prepared[i]) {
      ++done;
      continue;
    }
    // Offers the statement again while it needs more and sub is not complete. Completeness is
    // tested before the limit, so a complete sub ends the pass and does not count as stuck;
    // otherwise the 1000th refusal (tries is 999) throws out of this method.
    for (int tries = 0;; ++tries) {
      if (PrepareOne(entry, i, main, sub)) {
        entry.prepared[i] = true;
        ++done;
        break;
      }
      if (sub && sub->IsComplete()) break;
      if (tries + 1 >= kMaxPreparations) {
        const Statement& s = *entry.statements[i];
        throw ZRXmsg(ZRString("Statement of handle ") + ULongToString(s.handle()) + " and method " +
                     ULongToString(s.invocation()->methodId()) + " could not be prepared");
      }
    }
    if (sub && sub->IsComplete()) break;
  }
  // done includes statements prepared in earlier passes: with three statements and sub complete
  // after the first, this pass ends at 1 and leaves the request open, and a later one skips the
  // first and closes at 3. An empty program closes at once with 0 of 0.
  if (done == entry.statements.size()) MarkHandled(&request);
}

// Returns true after an error as well: the statement needs no more preparation, since
// MakeProgramResponse writes failed[i] instead of invoking it. A ProgramError leaves by exception
// and is not stored.
bool VYRProgramTranslator::PrepareOne(ProgramCacheEntry& entry, size_t i, XL::Transaction& main,
                                      IRefPtr<XL::Transaction>& sub) {
  const Statement& s = *entry.statements[i];
  const MethodInvocation& call = *s.invocation();
  try {
    return PrepareStatement(s.handle(), call.methodId(), call.argument(), main, sub);
  } catch (...) {
    ExceptionType* error = StatementError(call.argument());
    if (entry.failed.empty()) entry.failed.resize(entry.statements.size(), nullptr);
    entry.failed[i] = error;
    Diagnostic::Trace& trace = GetTrace();
    if (trace.Enabled()) {
      char head[96];
      std::snprintf(head, sizeof head,
                    "Preparing the statement of handle 0x%x method %u failed with error %u",
                    s.handle(), call.methodId(), error->code());
      ZRString text(head);
      if (error->message()) text += ZRString(": ") + error->message()->text().c_str();
      trace.Write(ZRString(), text);
    }
    return true;
  }
}

// Decodes once per request and then answers the cached entry, so prepared flags and errors last
// across passes. The unique_ptr keeps the returned pointer valid when the map rehashes, until the
// cache is cleared.
ProgramCacheEntry* VYRProgramTranslator::GetProgramEntry(VYRRequest& request) {
  const auto found = mProgramCache.find(&request);
  if (found != mProgramCache.end()) return found->second.get();
  NodeMessage* body = request.Message().Body();
  if (!body || !body->AsDUQ_MessageIncluded()) throw ZRXmsg("Missing DUQ Message");
  const DUQ_Message* duq = body->GetDUQ_Message();
  if (!duq) throw ZRXmsg("Missing VYR Program");
  auto entry = std::make_unique<ProgramCacheEntry>();
  entry->arena = std::make_unique<RegisteredMemoryBlob>(4096);
  MemoryBlob* arena = entry->arena.get();
  const DUQType* value = DecodeValue(duq->Impl().Program(), duq->Impl().ProgramLength(), arena);
  if (!value || !value->isKind(DUQKind::Program)) throw ZRXmsg("Invalid VYR Program");
  entry->program = const_cast<Program*>(static_cast<const Program*>(value));
  entry->statements.reserve(static_cast<size_t>(std::max<int32_t>(entry->program->count(), 0)));
  for (int32_t i = 0; i < entry->program->count(); ++i)
    entry->statements.push_back(
        static_cast<Statement*>(entry->program->at(static_cast<uint32_t>(i))));
  entry->prepared.assign(entry->statements.size(), false);
  ProgramCacheEntry* result = entry.get();
  // Stored last, so a program that fails to decode leaves no half-built entry; result was read
  // before the move emptied entry.
  mProgramCache.emplace(&request, std::move(entry));
  return result;
}

DUQType* VYRProgramTranslator::ExecuteStatement(uint32_t handle, uint32_t methodId,
                                                DUQType* argument) {
  MemoryBlob* blob = argument->blob();
  DUQType* result = nullptr;
  try {
    result = InvokeStatement(handle, methodId, argument);
  } catch (...) {
    result = StatementError(argument);
  }
  if (!result) result = new (blob) ExceptionType(blob, 3, *argument, "Unknown error");
  return result;
}

void VYRProgramTranslator::MakeProgramResponse(IRefPtr<XL::Response>& out, VYRRequest& request) {
  NodeMessage& body = *request.Message().Body();
  if (IsChannelUse(body)) {
    auto* response = new VYRResponse(&request.Message());
    out = response;
    return;
  }
  if (!body.AsDUQ_MessageIncluded() || !body.GetDUQ_Message()) throw ZRXmsg("Invalid request");
  const uint16_t actions = body.GetActions();
  if (!(actions & kRequestBit)) throw ZRXmsg("Not a request");
  // Clears bit 0 and keeps the others, so 0x0005 would become 0x0004; the branches below may clear
  // more.
  uint16_t replyActions = actions & 0xFFFE;
  int32_t status = mBlockingStatus;
  auto* reply = new DUQ_Message;
  std::unique_ptr<DUQ_Message> ownReply(reply);
  if (replyActions & kExecuteBit) {
    try {
      // Thrown to share the handler below, which clears the execute bit and sends the status with
      // empty results.
      if (status != XL::ResponseOkay) throw static_cast<XL::ResponseStatus>(status);
      const auto found = mProgramCache.find(&request);
      if (found == mProgramCache.end()) throw ZRXmsg("Program missing");
      const ResultBuffer buffer;
      DUQValueWriter writer(buffer.Data(), kResultBufferSize);
      const ProgramCacheEntry& entry = *found->second;
      for (size_t i = 0; i < entry.statements.size(); ++i) {
        const Statement& s = *entry.statements[i];
        const MethodInvocation& call = *s.invocation();
        DUQType* failed = i < entry.failed.size() ? entry.failed[i] : nullptr;
        (failed ? failed : ExecuteStatement(s.handle(), call.methodId(), call.argument()))
            ->write(writer);
      }
      // A program without statements writes nothing and is answered as a bad packet, not as an
      // empty success.
      if (writer.BytesWritten() == 0) throw XL::ResponseBadPacket;
      status = XL::ResponseOkay;
      reply->Impl().SetResults(static_cast<uint32_t>(writer.BytesWritten()), buffer.Data());
    } catch (const XL::ResponseStatus& s) {
      replyActions &= static_cast<uint16_t>(~kExecuteBit);
      status = s;
      reply->Impl().SetResults(0, nullptr);
    } catch (const ZRXmsg&) {
      // Passes on what ends the call, such as a missing program or a ProgramError; the clause
      // below would turn it into a bad-packet reply.
      throw;
    } catch (...) {
      replyActions &= static_cast<uint16_t>(~kExecuteBit);
      status = XL::ResponseBadPacket;
      reply->Impl().SetResults(0, nullptr);
    }
  } else if (replyActions & kEchoBit) {
    status = XL::ResponseOkay;
    // The echo carries the program back: a reply with echo carries program bytes on the wire.
    const DUQ_MessageImpl& asked = body.GetDUQ_Message()->Impl();
    reply->Impl().SetProgram(asked.ProgramLength(), asked.Program());
  } else {
    status = XL::ResponseOkay;
    replyActions = 0;
    reply->Impl().SetResults(0, nullptr);
  }
  const DUQ_MessageImpl& asked = body.GetDUQ_Message()->Impl();
  reply->Impl().SetActions(replyActions);
  reply->Impl().SetPid(asked.Pid());
  reply->Impl().SetFrequency(asked.Frequency());
  reply->Impl().SetPriority(asked.Priority());
  DUQ_MessageIncluded included(ownReply.release());
  // The included message gets the mapped status and MakeReply the link status itself: a timeout is
  // 2 here and 1 in the call below.
  included.SetStatus(XL::ProgramStatusFromResponse(status));
  IRefPtr<XL::Response> built;
  MakeReply(built, request.Message().Header(), included, static_cast<XL::ResponseStatus>(status));
  out = built;
}

}  // namespace XLVYR
