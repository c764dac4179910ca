// The legacy DLI transaction: the root transaction of every request, made from the request
// packet, with the frame exchange through the host's callback and the engine that carries a
// serial sub-transaction's frames.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "xl/dl_info.h"
#include "xl/engine.h"
#include "xl/host_callback.h"
#include "xl/transaction.h"

namespace XLVYR {

// A transaction of node-message requests; the engine factory builds a device translator for it.
class ZEMTTransaction : public XL::Transaction {
 public:
  using XL::Transaction::Transaction;
};

}  // namespace XLVYR

namespace XL {

class LegacyDLITransaction : public XLVYR::ZEMTTransaction {
 public:
  // Reads the request packet strictly and decodes its node message into the one request.
  // replyCapacity is the capacity of every frame reply buffer (0 or less: none).
  LegacyDLITransaction(ByteReader& request, void* hostContext, HostCallback callback,
                       int32_t replyCapacity);

  int32_t GetDeviceID() override;
  ZRString GetDeviceType() override;
  uint16_t GetProtocolID() override;
  uint16_t GetTranslatorID() override;
  ZRString GetTranslatorName() override;

  // Writes the reply packet (nothing when the request wants no reply).
  void WriteResponse(ByteWriter& out);

  // Sends one frame to the device through the host. A reply is awaited when reply is given; it
  // receives the reply payload. Answers the link status of the exchange.
  static ResponseStatus SendFrame(int32_t frameLength, LegacyDLITransaction& root,
                                  uint16_t deviceId, uint32_t subAddress, uint16_t protocolId,
                                  const uint8_t* frame, std::vector<uint8_t>* reply,
                                  bool broadcast);

  const DL_Info& Packet() const;

 private:
  void* mHostContext;
  int32_t mReplyCapacity;
  std::unique_ptr<DL_Info> mPacket;
  HostCallback mCallback;
};

// Carries the frames of a serial sub-transaction through the host, one at a time, and hands
// every answer back to it. The first time-out or site status answers the later frames that
// await a reply without sending them.
class LegacyDLIComm : public Engine {
 public:
  bool Execute(Transaction& transaction) override;
};

}  // namespace XL
