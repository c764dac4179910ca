// The host's side of a frame exchange: the callback that comes with every request. The host
// sends the frame to the device, stores at most *replyLength reply bytes in replyBuffer and sets
// *replyLength to their count (0: no reply came). Its result is ignored.
#pragma once

#include <cstdint>

extern "C" {
typedef int32_t (*HostCallback)(void* hostContext, const uint8_t* frame, int32_t frameLength,
                                uint8_t* replyBuffer, int32_t* replyLength);
}
