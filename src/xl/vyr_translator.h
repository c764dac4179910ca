// The translator of node-message requests: it checks that every request is a node message,
// routes each by its message type to the step that prepares it and the step that answers it,
// and builds reply messages from request headers. Types it does not know are echoed back with
// status 2.
#pragma once

#include "nmm/nmm_base.h"
#include "nmm/zemt_header.h"
#include "tools/trace.h"
#include "vyr/typescpp/duqtypes.h"
#include "xl/translator.h"
#include "xl/vyr_request.h"

namespace XLVYR {

class Translator : public XL::Translator {
 public:
  void AddToSubTransaction(XL::Request* request, XL::Transaction& main,
                           IRefPtr<XL::Transaction>& sub) override;
  void MakeResponse(IRefPtr<XL::Response>& out, XL::Request* request) override;

  // Program (type 0) and channel-use (type 24) messages: nothing here.
  virtual void AddProgramRequest(VYRRequest&, XL::Transaction&, IRefPtr<XL::Transaction>&) {}
  virtual void AddChangePasswordRequest(VYRRequest& request, XL::Transaction&,
                                        IRefPtr<XL::Transaction>&) {
    MarkHandled(&request);
  }
  virtual void AddTimeRequest(VYRRequest& request, XL::Transaction&, IRefPtr<XL::Transaction>&) {
    MarkHandled(&request);
  }
  // Once per pass after the last request: marks the end of the list handled.
  virtual void CompleteSubTransaction(XL::Transaction&, IRefPtr<XL::Transaction>&) {
    MarkHandled(nullptr);
  }
  // A reply envelope: a copy of the header with the addresses exchanged, the request bit
  // cleared and Nakable set, and a clone of body.
  virtual void MakeReply(IRefPtr<XL::Response>& out, const ZEMT_Header& header,
                         const NodeMessage& body, XL::ResponseStatus status);
  virtual void MakeProgramResponse(IRefPtr<XL::Response>& out, VYRRequest& request);
  virtual void MakeChangePasswordResponse(IRefPtr<XL::Response>& out, VYRRequest& request);
  virtual Diagnostic::Trace& GetTrace();

 protected:
  // The request as a node message with a body, else ZRXmsg.
  static VYRRequest& AsVYRRequest(XL::Request* request);
};

// Appends a MethodSecurityType {key, value} built in the array's arena.
void AppendMethodSecurity(const uint32_t* key, const uint32_t* value,
                          DUQStrucArray<MethodSecurityType>& array);

}  // namespace XLVYR
