/*
 * Parses arbitrary bytes as host settings, then looks values up and selects among password
 * candidates built from them. Results are discarded, so only a crash or an uncaught exception
 * fails.
 */
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/host_settings.h"
#include "xlvyr/translators/password_candidates.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto s = Platform::HostSettings::FromText(text);
  (void)s.GetInt("Database", "Timeout", 0);
  (void)s.Get("", "a");
  XLVYR::PasswordCandidates passwords = XLVYR::PasswordCandidates::FromSettings(s);
  (void)passwords.Select(1);
  return 0;
}
