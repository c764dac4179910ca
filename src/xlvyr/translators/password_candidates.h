// The device passwords that the meter's reset command tries, in order. They are the operator's
// and come from the host settings file, never from the code:
//
//   [KT2610]
//   ResetPasswords = 1234, 4711
//
// Each is a decimal number 0-65534 (65535 ends the list on the wire, so it cannot be one). A
// setting that does not read so is refused as a whole, and no password is tried.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Platform {
class HostSettings;
}

namespace XLVYR {

inline constexpr const char* kPasswordSection = "KT2610";
inline constexpr const char* kPasswordKey = "ResetPasswords";

class PasswordCandidates {
 public:
  static constexpr uint16_t kEndMarker = 0xFFFF;

  PasswordCandidates() = default;
  explicit PasswordCandidates(std::vector<uint16_t> passwords);

  // The list of the setting's text; false with the reason when a token is not a password.
  static bool Parse(std::string_view text, std::vector<uint16_t>& out, std::string& problem);
  // From the settings; refused (empty, and why in problem) when the setting does not read.
  static PasswordCandidates FromSettings(const Platform::HostSettings& settings,
                                         std::string* problem = nullptr);
  // From the process-wide host settings.
  static PasswordCandidates Configured(std::string* problem = nullptr);

  bool Empty() const { return mList.size() == 1; }
  // 0: the current candidate (the end marker when there is none); 1: the next candidate, or -1
  // when there is no further one (back to the first); 2: back to the first, answering 1; any
  // other selector -1.
  int32_t Select(uint16_t selector);

 private:
  std::vector<uint16_t> mList{kEndMarker};  // the passwords, then the end marker
  size_t mIndex = 0;
};

}  // namespace XLVYR
