// The two halves of an exchange: a request is something to be answered, a response the answer
// with its link status. A response that nobody completes reads as a bad packet.
#pragma once

#include "tools/utils/refptr.h"
#include "xl/pooled_block.h"
#include "xl/response_status.h"

namespace XL {

class Request : public RefBase, public PooledObject {};

class Response : public RefBase, public PooledObject {
 public:
  ResponseStatus Status() const { return mStatus; }
  void SetStatus(ResponseStatus status) { mStatus = status; }

 private:
  ResponseStatus mStatus = ResponseBadPacket;
};

}  // namespace XL
