/*
 * Converts statuses by table lookup, with a range check before each index and a fixed answer for
 * whatever falls outside.
 */
#include "xl/response_status.h"

namespace XL {

namespace {

// Row i answers link status i; every other value maps as ResponseNone does.
constexpr uint32_t kPacketStatus[] = {0, 2, 1, 3, 4};
// Differs from the packet table at one row: ResponseSiteNotConnected (3) answers 5 here and 3
// there.
constexpr uint8_t kProgramStatus[] = {0, 2, 1, 5, 4};

// The lower bound matters because status is signed: a negative value would index before the
// tables.
bool IsMapped(int32_t status) {
  return status >= ResponseOkay && status <= ResponseSiteNotResponding;
}

}  // namespace

ResponseStatus ResponseStatusFromPacket(uint32_t packetStatus) {
  constexpr ResponseStatus kLink[] = {ResponseOkay, ResponseBadPacket, ResponseTimeout,
                                      ResponseSiteNotConnected, ResponseSiteNotResponding};
  return packetStatus < 5 ? kLink[packetStatus] : ResponseBadPacket;
}

uint32_t PacketStatusFromResponse(int32_t status) {
  return IsMapped(status) ? kPacketStatus[status] : 1;
}

uint8_t ProgramStatusFromResponse(int32_t status) {
  return IsMapped(status) ? kProgramStatus[status] : 1;
}

}  // namespace XL
