// The host settings file: the values that the built-in default components (log console, system
// log, database settings, directories, password decoder, time zone) answer with.
//
// File: the path in the environment variable KT2610_HOST_SETTINGS, or /etc/kt2610/host.ini when
// that variable is unset or empty. A missing file is no error: every look-up then falls back to
// the caller's default.
//
// Format (8-bit text, Windows-1252 like the rest of the system):
//   # or ; at the start of a line begins a comment
//   [Section]
//   Key = value
// Section and key names are matched without regard to case; a value is the text after the first
// '=' with surrounding blanks removed. A later key of the same name in the same section wins.
// Lines that are neither are ignored. Files larger than kMaxHostSettingsBytes are not read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace Platform {

inline constexpr const char* kHostSettingsVariable = "KT2610_HOST_SETTINGS";
inline constexpr const char* kDefaultHostSettingsPath = "/etc/kt2610/host.ini";
inline constexpr size_t kMaxHostSettingsBytes = 1024 * 1024;

class HostSettings {
 public:
  HostSettings() = default;

  static HostSettings FromText(std::string_view text);
  // Reads the file; a missing, unreadable, oversized or not regular file gives empty settings,
  // and all but a missing one say why in problem. The file is opened without blocking.
  static HostSettings FromFile(const std::string& path, std::string* problem = nullptr);

  std::optional<std::string> Get(std::string_view section, std::string_view key) const;
  std::string GetString(std::string_view section, std::string_view key,
                        std::string_view fallback) const;
  // A value that is not a whole decimal number in the int32_t range gives the fallback.
  int32_t GetInt(std::string_view section, std::string_view key, int32_t fallback) const;

  // The path that the process-wide settings come from (environment variable or default).
  static std::string DefaultPath();

 private:
  // Keys are "section\nkey", lower-cased.
  std::map<std::string, std::string> mValues;
};

// The process-wide settings, read from DefaultPath() on first use. The pointer stays valid
// even when the settings are replaced or reloaded meanwhile.
std::shared_ptr<const HostSettings> CurrentHostSettings();
// Why the file of the process-wide settings was not read; empty when it was, or is missing.
std::string HostSettingsProblem();
// Reads the file again (after the environment variable or the file changed).
void ReloadHostSettings();
// Puts the given settings in place of the file's; tests use it.
void ReplaceHostSettings(HostSettings settings);

}  // namespace Platform
