#include "xl/response_status.h"

namespace XL {

ResponseStatus ResponseStatusFromPacket(uint32_t packetStatus) {
  switch (packetStatus) {
    case 0:
      return ResponseOkay;
    case 2:
      return ResponseTimeout;
    case 3:
      return ResponseSiteNotConnected;
    case 4:
      return ResponseSiteNotResponding;
    default:
      return ResponseBadPacket;
  }
}

uint32_t PacketStatusFromResponse(int32_t status) {
  switch (status) {
    case ResponseOkay:
      return 0;
    case ResponseTimeout:
      return 2;
    case ResponseSiteNotConnected:
      return 3;
    case ResponseSiteNotResponding:
      return 4;
    default:
      return 1;
  }
}

uint8_t ProgramStatusFromResponse(int32_t status) {
  switch (status) {
    case ResponseOkay:
      return 0;
    case ResponseTimeout:
      return 2;
    case ResponseSiteNotConnected:
      return 5;
    case ResponseSiteNotResponding:
      return 4;
    default:
      return 1;
  }
}

}  // namespace XL
