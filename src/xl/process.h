// The module's request entry: one request packet in, its reply packet out, every failure caught,
// logged and answered false.
#pragma once

#include <cstdint>

#include "xl/host_callback.h"

namespace XL {

// See the export Process. Lengths from the host are clamped: a request length or capacity of 0
// or less is an empty buffer, and nothing is read or written outside the caller's buffers.
bool ProcessRequest(void* hostContext, const uint8_t* request, int32_t requestLength,
                    uint8_t* response, int32_t* responseLength, HostCallback callback);

}  // namespace XL
