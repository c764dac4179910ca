#include "xl/dli.h"

#include <vector>

#include "nmm/vyr_message.h"
#include "nom/nom.h"
#include "tools/utils/acquire2.h"
#include "tools/zrxmsg.h"
#include "xl/translator_table.h"
#include "xl/vyr_request.h"

namespace XL {

namespace {

// The buffer the host's reply lands in: one per thread, allocated once, because allocating the
// whole reply capacity for every frame costs more than the frame. It is not cleared between
// frames (clearing the whole capacity cost more than the rest of a frame): only the bytes the
// host reports are read, and the host stores every byte it reports. A callback that sends a
// frame itself on the same thread gets a buffer of its own.
class ReplyBuffer {
 public:
  explicit ReplyBuffer(size_t size) {
    Slot& slot = ThreadSlot();
    if (slot.busy) {
      mOwn.assign(size, 0);
      mData = mOwn.data();
      return;
    }
    mSlot = &slot;
    slot.busy = true;
    if (slot.bytes.size() < size) slot.bytes.resize(size);
    mData = slot.bytes.data();
  }
  ~ReplyBuffer() {
    if (mSlot) mSlot->busy = false;
  }
  ReplyBuffer(const ReplyBuffer&) = delete;
  ReplyBuffer& operator=(const ReplyBuffer&) = delete;

  uint8_t* Data() const { return mData; }

 private:
  struct Slot {
    std::vector<uint8_t> bytes;
    bool busy = false;
  };
  static Slot& ThreadSlot() {
    thread_local Slot slot;
    return slot;
  }

  Slot* mSlot = nullptr;
  std::vector<uint8_t> mOwn;
  uint8_t* mData = nullptr;
};

}  // namespace

LegacyDLITransaction::LegacyDLITransaction(ByteReader& request, void* hostContext,
                                           HostCallback callback, int32_t replyCapacity)
    : mHostContext(hostContext),
      mReplyCapacity(replyCapacity > 0 ? replyCapacity : 0),
      mPacket(new DL_Info),
      mCallback(callback) {
  ReadDL_Info(request, *mPacket, true);
  IRefPtr<ZEMTMessage> message(new ZEMTMessage);
  ByteReader payload(mPacket->Payload(), mPacket->PayloadLength());
  ReadZEMTMessage(payload, *message);
  // A body of an unknown service or type is refused before anything can use it.
  if (!message->Body()) throw ZRXmsg("Unsupported node message");
  mPacket->ClearPayload();
  AddRequest(IRefPtr<Request>(new XLVYR::VYRRequest(message.Get())));
}

const DL_Info& LegacyDLITransaction::Packet() const {
  return Deref(mPacket.get());
}

int32_t LegacyDLITransaction::GetDeviceID() {
  return Packet().body.deviceId;
}

ZRString LegacyDLITransaction::GetDeviceType() {
  const int32_t id = Packet().body.deviceId;
  NetworkObjectModel& model = NetworkObjectModel::Instance();
  model.Refresh(false);
  NOMDevice device;
  if (!model.GetDevice(id, device)) {
    model.Refresh(true);
    model.GetDevice(id, device);
  }
  return device.Type;
}

uint16_t LegacyDLITransaction::GetProtocolID() {
  return Packet().protocolId;
}

uint16_t LegacyDLITransaction::GetTranslatorID() {
  return Packet().translatorId;
}

ZRString LegacyDLITransaction::GetTranslatorName() {
  // A copy of its own: sharing the table's string would make every request on every thread
  // write the one reference count of the table's name.
  const TranslatorRecord* record = FindTranslator(Packet().translatorId);
  return record ? ZRString(record->name.View()) : ZRString();
}

void LegacyDLITransaction::WriteResponse(ByteWriter& out) {
  DL_Info& packet = Deref(mPacket.get());
  if (packet.flags & DL_Info::kNoReply) return;
  auto* response = RequestCount() ? dynamic_cast<XLVYR::VYRResponse*>(GetResponse(0)) : nullptr;
  if (!response) throw ZRXmsg("Bogus response");
  auto* message = dynamic_cast<ZEMTMessage*>(&response->Message());
  if (!message) throw ZRXmsg("Bogus response");
  ByteWriter encoded;
  WriteZEMTMessage(encoded, *message);
  // The payload length has 16 bits: a larger reply would be cut and corrupted, so it fails.
  if (encoded.Size() > DL_Info::kMaxPayload) {
    throw ZRXmsg(ZRString("Reply too large: ") + std::to_string(encoded.Size()).c_str() +
                 " bytes do not fit a DL_Info packet");
  }
  packet.body.hostWord0 &= ~0x2u;
  packet.SetPayload(encoded.Data(), encoded.Size());
  packet.status = PacketStatusFromResponse(response->Status());
  WriteDL_Info(packet, out);
}

ResponseStatus LegacyDLITransaction::SendFrame(int32_t frameLength, LegacyDLITransaction& root,
                                               uint16_t deviceId, uint32_t subAddress,
                                               uint16_t protocolId, const uint8_t* frame,
                                               std::vector<uint8_t>* reply, bool broadcast) {
  // The root's packet carries no payload while frames are sent: the copy takes its header and
  // the frame is written from where it lies.
  DL_Info copy(root.Packet());
  copy.ClearPayload();
  const size_t payloadLength = frame && frameLength > 0 ? static_cast<size_t>(frameLength) : 0;
  copy.body.deviceId = deviceId;
  copy.body.subAddress = subAddress;
  copy.protocolId = protocolId;
  if (broadcast) copy.flags |= DL_Info::kBroadcast;
  if (reply)
    copy.flags &= static_cast<uint8_t>(~DL_Info::kNoReply);
  else
    copy.flags |= DL_Info::kNoReply;
  ByteWriter packet;
  // The header and its addresses need far less than this: the frame is written in one piece.
  packet.Reserve(256 + payloadLength);
  WriteDL_Info(copy, frame, payloadLength, packet);

  const int32_t capacity = root.mReplyCapacity;
  const ReplyBuffer buffer(static_cast<size_t>(capacity));
  int32_t received = capacity;
  if (root.mCallback) {
    root.mCallback(root.mHostContext, packet.Data(), static_cast<int32_t>(packet.Size()),
                   capacity ? buffer.Data() : nullptr, &received);
  } else {
    received = 0;
  }
  if (!reply) return ResponseNone;
  // The host's count is clamped to the buffer: nothing is read outside it.
  if (received > capacity) received = capacity;
  if (received <= 0) return ResponseTimeout;
  DL_Info answer;
  ByteReader in(buffer.Data(), static_cast<size_t>(received));
  try {
    ReadDL_Info(in, answer, false);
  } catch (const ZRXmsg&) {
    return ResponseBadPacket;  // an address cut short: a bad reply, never an error of the call
  }
  answer.SwapPayload(*reply);
  return ResponseStatusFromPacket(answer.status);
}

bool LegacyDLIComm::Execute(Transaction& transaction) {
  auto* serial = dynamic_cast<SerialTransaction*>(&transaction);
  if (!serial) throw ZRXmsg("Request not serializable");
  IRefPtr<Transaction> root = transaction.GetRoot();
  auto* dli = dynamic_cast<LegacyDLITransaction*>(root.Get());
  if (!dli) throw ZRXmsg("Do not support transaction of unknown origin");
  bool failed = false;
  ResponseStatus failStatus = ResponseNone;
  const int32_t n = serial->GetFrameCount();
  // Emptied for every frame, as new ones would be; their room serves all the frames.
  std::vector<uint8_t> frame;
  std::vector<uint8_t> reply;
  for (int32_t i = 0; i < n; ++i) {
    frame.clear();
    if (!serial->GetFrame(i, frame)) break;
    const auto length = static_cast<int32_t>(frame.size());
    if (serial->IsBroadcast()) {
      LegacyDLITransaction::SendFrame(length, *dli,
                                      static_cast<uint16_t>(serial->GetBroadcastDestination()), 0,
                                      serial->GetProtocolID(), frame.data(), nullptr, true);
      continue;
    }
    const bool wantsReply = !serial->IsNoReply(i);
    reply.clear();
    ResponseStatus status = failStatus;
    if (!(wantsReply && failed)) {
      status = LegacyDLITransaction::SendFrame(
          length, *dli, static_cast<uint16_t>(serial->GetDeviceID()),
          static_cast<uint32_t>(serial->GetSubAddress(i)), serial->GetProtocolID(), frame.data(),
          wantsReply ? &reply : nullptr, false);
      if (status == ResponseTimeout || status == ResponseSiteNotConnected ||
          status == ResponseSiteNotResponding) {
        failed = true;
        failStatus = status;
      }
    }
    if (wantsReply) {
      serial->SetReply(i, status, reply.empty() ? nullptr : reply.data(),
                       static_cast<int32_t>(reply.size()));
    }
  }
  return true;
}

}  // namespace XL
