// A stand-in for the module that the host tool's tests load with --library: its Process answers
// every request with the request packet itself, under the packet status 1 (a bad packet).
#include <cstdint>
#include <cstring>

#include "xl/dl_info.h"
#include "xl/host_callback.h"

extern "C" __attribute__((visibility("default"))) bool Process(void*, const uint8_t* request,
                                                               int32_t requestLength,
                                                               uint8_t* reply, int32_t* replyLength,
                                                               HostCallback) {
  try {
    DL_Info packet;
    ByteReader in(request, requestLength > 0 ? static_cast<size_t>(requestLength) : 0);
    ReadDL_Info(in, packet, false);
    packet.status = 1;
    ByteWriter out;
    WriteDL_Info(packet, out);
    if (out.Size() > static_cast<size_t>(*replyLength)) {
      *replyLength = -1;
      return true;
    }
    if (out.Size() != 0) std::memcpy(reply, out.Data(), out.Size());
    *replyLength = static_cast<int32_t>(out.Size());
    return true;
  } catch (...) {
    return false;
  }
}
