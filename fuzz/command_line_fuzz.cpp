/*
 * Splits arbitrary bytes as a command line and traps when the arguments together hold more
 * characters than the input did.
 */
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/process.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  size_t total = 0;
  for (const auto& a : Platform::SplitCommandLine(line)) total += a.size();
  // Splitting only drops characters, never invents them.
  if (total > size) __builtin_trap();
  return 0;
}
