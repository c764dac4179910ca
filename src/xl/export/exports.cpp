// The module's exported entry points, with C linkage.
#include "xl/dll_main.h"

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
