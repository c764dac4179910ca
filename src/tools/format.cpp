#include "tools/format.h"

#include <langinfo.h>
#include <locale.h>
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/intl_profile.h"

ZRString LongToString(int32_t value) {
  return ZRString(std::to_string(value));
}

ZRString ULongToString(uint32_t value) {
  return ZRString(std::to_string(value));
}

ZRString ZeroPaddedInt(int32_t width, int32_t value) {
  std::ostringstream out;
  if (width > 0) {
    out.width(width);
    out.fill('0');
  }
  out << value;
  return ZRString(out.str());
}

ZRString DoubleToString(double value, int32_t digits) {
  if (digits < 0) digits = UserLocaleNumberFormat().fractionDigits;
  // The fixed form of a large double has hundreds of digits: size the buffer from the result.
  const int n = std::snprintf(nullptr, 0, "%.*f", static_cast<int>(digits), value);
  if (n <= 0) return ZRString();
  std::string text(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(text.data(), text.size(), "%.*f", static_cast<int>(digits), value);
  text.resize(static_cast<size_t>(n));
  return ZRString(text);
}

namespace {

// A number of the locale settings, read as strtol in base 0 reads it; the fallback when absent.
int32_t LocaleNumber(std::string_view key, int32_t fallback) {
  const std::string text = Platform::GetIntlProfileString(key, "", 16);
  if (text.empty()) return fallback;
  return static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 0));
}

}  // namespace

LocaleNumberFormat ReadUserLocaleNumberFormat() {
  LocaleNumberFormat f;
  f.leadingZero = LocaleNumber("iLZero", f.leadingZero);
  f.negativeOrder = LocaleNumber("iNegNumber", f.negativeOrder);
  // The system's own range of fraction digits: 0 to 9.
  f.fractionDigits = std::clamp(LocaleNumber("iDigits", f.fractionDigits), 0, 9);
  locale_t loc = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(0));
  if (loc == static_cast<locale_t>(0)) return f;
  const char* dec = nl_langinfo_l(RADIXCHAR, loc);
  const char* sep = nl_langinfo_l(THOUSEP, loc);
  const char* grp = nl_langinfo_l(GROUPING, loc);
  // The C locale has no thousands separator: that is "no locale chosen", not a style.
  if (sep && *sep) {
    if (dec && *dec) f.decimalSeparator = std::string(dec).substr(0, 4);
    f.thousandsSeparator = std::string(sep).substr(0, 4);
    f.grouping = grp && *grp > 0 && *grp != CHAR_MAX ? static_cast<int32_t>(*grp) : 0;
  }
  freelocale(loc);
  return f;
}

namespace {

// Splits a plain number text; false when it is not one (optional '-', digits, optional '.' and
// digits).
bool SplitNumber(const std::string& s, bool& negative, std::string& whole, std::string& frac) {
  size_t i = 0;
  negative = false;
  if (i < s.size() && s[i] == '-') {
    negative = true;
    ++i;
  }
  const size_t wholeStart = i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  whole = s.substr(wholeStart, i - wholeStart);
  frac.clear();
  if (i < s.size() && s[i] == '.') {
    ++i;
    const size_t fracStart = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    frac = s.substr(fracStart, i - fracStart);
  }
  return i == s.size() && (!whole.empty() || !frac.empty());
}

}  // namespace

const LocaleNumberFormat& UserLocaleNumberFormat() {
  static const LocaleNumberFormat* const kFormat =
      new LocaleNumberFormat(ReadUserLocaleNumberFormat());
  return *kFormat;
}

void LocalizeNumberText(ZRString& text) {
  LocalizeNumberText(text, UserLocaleNumberFormat());
}

void LocalizeNumberText(ZRString& text, const LocaleNumberFormat& format) {
  if (text.IsEmpty()) return;
  bool negative = false;
  std::string whole, frac;
  if (!SplitNumber(text.Str(), negative, whole, frac)) return;
  const size_t decimals = text.Contains(".") ? 3 : 0;

  // Round the fraction half up to the wanted decimals, carrying into the whole part.
  std::string digits = whole + frac.substr(0, std::min(frac.size(), decimals));
  digits.append(decimals - std::min(frac.size(), decimals), '0');
  if (frac.size() > decimals && frac[decimals] >= '5') {
    size_t k = digits.size();
    while (k > 0) {
      --k;
      if (digits[k] == '9') {
        digits[k] = '0';
      } else {
        ++digits[k];
        break;
      }
      if (k == 0) {
        digits.insert(digits.begin(), '1');
        break;
      }
    }
  }
  std::string intPart = digits.substr(0, digits.size() - decimals);
  const std::string fracPart = digits.substr(digits.size() - decimals);
  intPart.erase(0, std::min(intPart.find_first_not_of('0'), intPart.size()));

  std::string grouped;
  if (intPart.empty()) {
    if (format.leadingZero) grouped = "0";
  } else if (format.grouping > 0) {
    const size_t g = static_cast<size_t>(format.grouping);
    const size_t first = intPart.size() % g == 0 ? g : intPart.size() % g;
    grouped = intPart.substr(0, first);
    for (size_t i = first; i < intPart.size(); i += g)
      grouped += format.thousandsSeparator + intPart.substr(i, g);
  } else {
    grouped = intPart;
  }
  std::string out = grouped;
  if (decimals) out += format.decimalSeparator + fracPart;
  const bool isZero = digits.find_first_not_of('0') == std::string::npos;
  if (negative && !isZero) {
    // Built by insert and append: GCC's -Wrestrict misreads "(" + out + ")" at -O3.
    switch (format.negativeOrder) {
      case 0:
        out.insert(0, 1, '(');
        out.push_back(')');
        break;
      case 2:
        out.insert(0, "- ");
        break;
      case 3:
        out.push_back('-');
        break;
      case 4:
        out.append(" -");
        break;
      default:
        out.insert(0, 1, '-');
        break;
    }
  }
  if (out.size() > 99) return;  // the system's output buffer holds 99 characters
  text = ZRString(out);
}

ZRString StreamToString(const std::ostringstream& stream) {
  return ZRString(stream.str());
}
