/*
 * Reads text and integers from the [intl] section of the current host settings, with the caller's
 * fallback for a missing key.
 */
#include "platform/intl_profile.h"

#include "platform/host_settings.h"

namespace Platform {

namespace {
constexpr std::string_view kSection = "intl";
}

std::string GetIntlProfileString(std::string_view key, std::string_view fallback, size_t maxChars) {
  std::string value = CurrentHostSettings()->GetString(kSection, key, fallback);
  // The limit cuts the fallback as well as a configured value.
  if (value.size() > maxChars) value.resize(maxChars);
  return value;
}

int32_t GetIntlProfileInt(std::string_view key, int32_t fallback) {
  return CurrentHostSettings()->GetInt(kSection, key, fallback);
}

}  // namespace Platform
