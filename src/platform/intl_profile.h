// The "intl" profile section of the host's user settings: the designators and separators of
// times and dates. Values come from the [intl] section of the host settings file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace Platform {

// The text of a key of the "intl" section, cut to at most maxChars characters; the fallback
// when the key is absent.
std::string GetIntlProfileString(std::string_view key, std::string_view fallback, size_t maxChars);
// A key read as a whole number; the fallback when it is absent or not a number.
int32_t GetIntlProfileInt(std::string_view key, int32_t fallback);

}  // namespace Platform
