/*
 * Reads the comma-separated setting into 16-bit words and steps through them with one index. The
 * whole text is checked before a filled object is built, so one bad token leaves no candidates and
 * hands the reason to the caller. The list ends in the marker either way, and Select relies on it
 * to notice the last password.
 */
#include "xlvyr/translators/password_candidates.h"

#include <cctype>

#include "platform/host_settings.h"

namespace XLVYR {

PasswordCandidates::PasswordCandidates(std::vector<uint16_t> passwords)
    : mList(std::move(passwords)) {
  mList.push_back(kEndMarker);
}

bool PasswordCandidates::Parse(std::string_view text, std::vector<uint16_t>& out,
                               std::string& problem) {
  out.clear();
  size_t start = 0;
  // The pass at start == size gives an empty text or a trailing comma one empty token, which is
  // skipped: "1234," yields just 1234.
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view token = text.substr(start, end - start);
    start = end + 1;
    while (!token.empty() && std::isspace(static_cast<unsigned char>(token.front())))
      token.remove_prefix(1);
    while (!token.empty() && std::isspace(static_cast<unsigned char>(token.back())))
      token.remove_suffix(1);
    if (token.empty()) continue;
    uint32_t value = 0;
    // Five digits reach 99999 at most, so value cannot overflow; a longer token is refused even
    // when it only has leading zeros.
    bool number = token.size() <= 5;
    for (char c : token) {
      if (!std::isdigit(static_cast<unsigned char>(c))) number = false;
      if (number) value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    if (!number || value >= kEndMarker) {
      problem = "not a device password (0-65534): '" + std::string(token) + "'";
      out.clear();
      return false;
    }
    out.push_back(static_cast<uint16_t>(value));
  }
  return true;
}

PasswordCandidates PasswordCandidates::FromSettings(const Platform::HostSettings& settings,
                                                    std::string* problem) {
  const auto text = settings.Get(kPasswordSection, kPasswordKey);
  if (!text) return PasswordCandidates();
  std::vector<uint16_t> list;
  std::string why;
  if (!Parse(*text, list, why)) {
    if (problem) *problem = std::string("[") + kPasswordSection + "] " + kPasswordKey + ": " + why;
    return PasswordCandidates();
  }
  return PasswordCandidates(std::move(list));
}

PasswordCandidates PasswordCandidates::Configured(std::string* problem) {
  return FromSettings(*Platform::CurrentHostSettings(), problem);
}

int32_t PasswordCandidates::Select(uint16_t selector) {
  switch (selector) {
    case 0:
      return mList[mIndex];
    case 1:
      // With 1234, 4711 this gives 4711, then -1 with the index back on 1234. The size test covers
      // a list that holds the marker alone.
      if (mIndex + 1 < mList.size() && mList[mIndex + 1] != kEndMarker) return mList[++mIndex];
      mIndex = 0;
      return -1;
    case 2:
      mIndex = 0;
      return 1;
    default:
      return -1;
  }
}

}  // namespace XLVYR
