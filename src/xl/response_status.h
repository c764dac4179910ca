// The link result of a device exchange and its three mappings: from the status of a frame's
// reply packet, to the status of the reply packet sent back to the host, and to the status of a
// program reply.
#pragma once

#include <cstdint>

namespace XL {

enum ResponseStatus : int32_t {
  ResponseOkay = 0,
  ResponseTimeout = 1,
  ResponseBadPacket = 2,
  ResponseSiteNotConnected = 3,
  ResponseSiteNotResponding = 4,
  ResponseNone = 5,  // no reply was awaited
};

// Packet status of a frame reply -> link status (1 and unknown values: bad packet).
ResponseStatus ResponseStatusFromPacket(uint32_t packetStatus);
// Link status -> packet status of the reply to the host (ResponseNone and unknown values: 1).
uint32_t PacketStatusFromResponse(int32_t status);
// Link status -> program-message status (ResponseNone and unknown values: 1, BadProgram).
uint8_t ProgramStatusFromResponse(int32_t status);

}  // namespace XL
