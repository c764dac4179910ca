// The module's exported entry points, with C linkage.
#include "xl/dll_main.h"
#include "xl/process.h"

#define KT_EXPORT extern "C" __attribute__((visibility("default")))

// The host calls these around its own start and stop; everything is created on first use and
// kept until the process ends, so they have nothing to do but tell whether the module's attach
// worked (a library constructor cannot refuse the load itself).
KT_EXPORT bool Init() {
  return XL::ModuleUsable();
}
KT_EXPORT bool Terminate() {
  return XL::ModuleUsable();
}

// Executes one request packet and writes its reply packet; false when an error was caught (it
// is then in the system log). *responseLength holds the capacity on entry and the bytes written
// (-1: the reply did not fit) after a successful call.
KT_EXPORT bool Process(void* hostContext, const uint8_t* request, int32_t requestLength,
                       uint8_t* response, int32_t* responseLength, HostCallback callback) {
  if (!XL::ModuleUsable()) return false;
  return XL::ProcessRequest(hostContext, request, requestLength, response, responseLength,
                            callback);
}
