// The wire layer's hot path: reading a typical 61-byte program request packet with its node
// message and writing its reply packet, on one thread and on eight.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "nmm/nmm_mesg.h"
#include "nmm/vyr_message.h"
#include "xl/dl_info.h"
#include "xl/response_status.h"

namespace {

// A DL_Info packet (4-byte address) holding a node message with 2-byte addresses and an 8-byte
// program to execute: 32 + 29 bytes.
std::vector<uint8_t> TypicalRequest() {
  const std::vector<uint8_t> message = {
      0x00, 0x1D,                                      // length prefix
      0x00, 0x2A, 0x01, 0x00, 0x01, 0x00, 0x02,        // id, flags, source, destination
      0x07, 0x00, 0x00, 0x00,                          // session id
      0x01, 0x00,                                      // service, type 0
      0x00, 0x05, 0x00, 0x07, 0x00, 0x08,              // actions, PID, program length
      0x7B, 0x7A, 0x61, 0x01, 0x61, 0x02, 0x61, 0x03,  // program
  };
  DL_Info packet;
  packet.address = ZEMT_Address(5);
  packet.status = 0;
  packet.translatorId = 7;
  packet.body.deviceId = 42;
  packet.SetPayload(message.data(), message.size());
  ByteWriter out;
  WriteDL_Info(packet, out);
  return out.Take();
}

const std::vector<uint8_t> kRequest = TypicalRequest();
const uint8_t kResults[8] = {0x61, 0x05, 0x61, 0x06, 0x61, 0x07, 0x61, 0x08};

void BM_ReadRequestWriteReply(benchmark::State& state) {
  uint8_t response[512];
  for (auto _ : state) {
    DL_Info packet;
    ByteReader in(kRequest.data(), kRequest.size());
    ReadDL_Info(in, packet, true);
    IRefPtr<ZEMTMessage> request(new ZEMTMessage);
    ByteReader payload(packet.Payload(), packet.PayloadLength());
    ReadZEMTMessage(payload, *request);
    packet.ClearPayload();

    NodeMessage& body = *request->Body();
    auto* duq = new DUQ_Message;
    duq->Impl().SetActions(body.GetActions() & 0xFFFE);
    duq->Impl().SetPid(body.GetPID());
    duq->Impl().SetResults(sizeof kResults, kResults);
    IRefPtr<ZEMTMessage> reply(new ZEMTMessage);
    reply->Header() = request->Header();
    reply->Header().MakeReply();
    reply->SetBody(new DUQ_MessageIncluded(duq));

    ByteWriter message;
    WriteZEMTMessage(message, *reply);
    packet.body.hostWord0 &= ~0x2u;
    packet.SetPayload(message.Data(), message.Size());
    packet.status = XL::PacketStatusFromResponse(XL::ResponseOkay);
    ByteWriter out(response, sizeof response);
    WriteDL_Info(packet, out);
    benchmark::DoNotOptimize(out.WritePosition());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadRequestWriteReply)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
