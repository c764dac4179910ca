// Database texts through every type change that the configuration loaders make.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/variant.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Platform::Variant v =
      Platform::Variant::Text(std::string_view(reinterpret_cast<const char*>(data), size));
  // Each conversion gets its own try block, so one that throws ComError does not keep the later
  // ones from running.
  const auto attempt = [](auto convert) {
    try {
      convert();
    } catch (const Platform::ComError&) {
    }
  };
  attempt([&] { (void)v.ToInt64(); });
  attempt([&] { (void)v.ToInt32(); });
  attempt([&] { (void)v.ToInt16(); });
  attempt([&] { (void)v.ToBool(); });
  attempt([&] { (void)v.ToDouble(); });
  attempt([&] { (void)Platform::Variant::Double(v.ToDouble()).ToInt32(); });
  return 0;
}
