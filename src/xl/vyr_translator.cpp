/*
 * Sorts node messages by their included type and uses the same route twice: once to prepare a
 * request during the passes, and once to build its response afterwards. The base translator calls
 * both steps, and the handled marks set while preparing keep a request from being offered again.
 * Derived translators override the steps per route; the defaults here mostly mark requests handled
 * or reply with a bad-packet status.
 */
#include "xl/vyr_translator.h"

#include "nmm/nmm_mesg.h"
#include "tools/zrxmsg.h"

namespace XLVYR {

namespace {

enum class Route { Program, Time, ChangePassword, Other };

// Both the preparing and the answering switch rely on this one mapping, so a type added here
// changes both steps together. Types 0 and 24 share a route, as do 16 and 17.
Route RouteOf(const NodeMessage& body) {
  switch (body.GetMessageIncludedType()) {
    case 0:
    case 24:
      return Route::Program;
    case 16:
    case 17:
      return Route::Time;
    case 31:
      return Route::ChangePassword;
    default:
      return Route::Other;
  }
}

}  // namespace

// Callers dereference Body() without a check of their own because a message lacking one is
// rejected here. A null request fails the cast and throws as well.
VYRRequest& Translator::AsVYRRequest(XL::Request* request) {
  auto* r = dynamic_cast<VYRRequest*>(request);
  if (!r) throw ZRXmsg("Bogus request");
  if (!r->Message().Body()) throw ZRXmsg("Unsupported node message");
  return *r;
}

void Translator::AddToSubTransaction(XL::Request* request, XL::Transaction& main,
                                     IRefPtr<XL::Transaction>& sub) {
  // The end marker must be caught before AsVYRRequest, which would throw on null.
  if (!request) {
    CompleteSubTransaction(main, sub);
    return;
  }
  VYRRequest& r = AsVYRRequest(request);
  switch (RouteOf(*r.Message().Body())) {
    case Route::Program:
      AddProgramRequest(r, main, sub);
      break;
    case Route::Time:
      AddTimeRequest(r, main, sub);
      break;
    case Route::ChangePassword:
      AddChangePasswordRequest(r, main, sub);
      break;
    case Route::Other:
      // No device work is needed: the request is only marked, and MakeResponse later echoes its
      // body back.
      MarkHandled(request);
      break;
  }
}

void Translator::MakeResponse(IRefPtr<XL::Response>& out, XL::Request* request) {
  VYRRequest& r = AsVYRRequest(request);
  switch (RouteOf(*r.Message().Body())) {
    case Route::Program:
      MakeProgramResponse(out, r);
      break;
    case Route::Time:
      throw ZRXmsg("Response not applicable");
    case Route::ChangePassword:
      MakeChangePasswordResponse(out, r);
      break;
    case Route::Other:
      MakeReply(out, r.Message().Header(), *r.Message().Body(), XL::ResponseBadPacket);
      break;
  }
}

void Translator::MakeReply(IRefPtr<XL::Response>& out, const ZEMT_Header& header,
                           const NodeMessage& body, XL::ResponseStatus status) {
  // The response takes its own reference to the message, so the reply outlives this local one.
  IRefPtr<ZEMTMessage> reply(new ZEMTMessage(header, &body));
  reply->Header().MakeReply();
  auto* response = new VYRResponse(reply.Get());
  response->SetStatus(status);
  out = response;
}

void Translator::MakeProgramResponse(IRefPtr<XL::Response>&, VYRRequest&) {
  throw ZRXmsg("Not supported");
}

void Translator::MakeChangePasswordResponse(IRefPtr<XL::Response>& out, VYRRequest& request) {
  // A local is enough as the body, since the reply carries a clone of it.
  const ChangePasswordMessage empty;
  MakeReply(out, request.Message().Header(), empty, XL::ResponseBadPacket);
}

Diagnostic::Trace& Translator::GetTrace() {
  // Allocated once and never deleted, so the reference stays usable even while static objects are
  // destroyed at exit.
  static Diagnostic::Trace* trace = new Diagnostic::Trace("", ": ");
  return *trace;
}

void AppendMethodSecurity(const uint32_t* key, const uint32_t* value,
                          DUQStrucArray<MethodSecurityType>& array) {
  // The element and both of its numbers go into the array's own arena and so share its lifetime.
  // Key and value are read here and must not be null.
  MemoryBlob* blob = array.blob();
  auto* element = new (blob) MethodSecurityType(blob, new (blob) UnsignedType(blob, *key),
                                                new (blob) UnsignedType(blob, *value));
  array.append(element);
}

}  // namespace XLVYR
