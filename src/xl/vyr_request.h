// The request and response of a node message: the decoded request message, and the reply
// message with its link status.
#pragma once

#include "nmm/vyr_message.h"
#include "tools/utils/refptr.h"
#include "xl/request.h"

namespace XLVYR {

class VYRRequest : public XL::Request {
 public:
  explicit VYRRequest(VYRMessage* message) : mMessage(message) {}
  VYRMessage& Message() const { return *mMessage; }

 private:
  IRefPtr<VYRMessage> mMessage;
};

class VYRResponse : public XL::Response {
 public:
  // Link status 2 until the builder sets it.
  explicit VYRResponse(VYRMessage* message) : mMessage(message) {}
  VYRMessage& Message() const { return *mMessage; }

 private:
  IRefPtr<VYRMessage> mMessage;
};

}  // namespace XLVYR
