#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/timezone.h"
#include "tools/timetext.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto zone = Platform::ParseZoneRule(text)) {
    // The transition rules that a parsed zone feeds into the local-time conversion.
    (void)CompareTransitionDates(*zone, 2026);
  }
  return 0;
}
