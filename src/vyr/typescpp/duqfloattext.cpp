#include "vyr/typescpp/duqfloattext.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <ostream>
#include <sstream>

namespace {

std::string Format(const std::ostream& like, double x, std::streamsize precision,
                   bool defaultNotation) {
  std::ostringstream s;
  s.flags(like.flags());
  if (defaultNotation) s.unsetf(std::ios_base::floatfield);
  s.precision(precision);
  s << x;
  return s.str();
}

// Whether text reads back as x (as a single when single is set); independent of the locale.
bool ReadsBack(const std::string& text, double x, bool single) {
  double v = 0;
  const char* first = text.data();
  if (!text.empty() && text[0] == '+') ++first;
  auto [end, ec] = std::from_chars(first, text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return false;
  if (!single) return v == x;
  constexpr double kMax = std::numeric_limits<float>::max();
  if (std::fabs(v) > kMax || std::fabs(x) > kMax) return false;
  return static_cast<float>(v) == static_cast<float>(x);
}

}  // namespace

std::string DUQFloatText(const std::ostream& os, double x, DUQFloatForm form) {
  const bool single = form == DUQFloatForm::Single || form == DUQFloatForm::ArrayElement;
  const std::streamsize base =
      (form == DUQFloatForm::Extended || form == DUQFloatForm::ArrayElement) ? os.precision() : 16;
  std::string text;
  if (!std::isfinite(x)) {
    // The reader's forms, which the stream's "inf" and "nan" are not.
    text = std::isnan(x) ? (std::signbit(x) ? "-NAN" : "+NAN") : (x < 0 ? "-INF" : "+INF");
  } else {
    text = Format(os, x, base, false);
    if (!ReadsBack(text, x, single))
      text = Format(os, x, form == DUQFloatForm::ArrayElement ? 9 : 17, true);
  }
  switch (form) {
    case DUQFloatForm::Single:
    case DUQFloatForm::Double:
    case DUQFloatForm::Extended:
      // A whole number would read back as an integer.
      if (text.find_first_of(".eENA") == std::string::npos) text += ".0";
      if (form == DUQFloatForm::Single) text += 'f';
      if (form == DUQFloatForm::Extended) text += 'L';
      break;
    case DUQFloatForm::FixedPoint:
      // A whole number beyond the 32-bit literals would be read back cut to their range.
      if (std::isfinite(x) && text.find_first_of(".eE") == std::string::npos &&
          (x < -2147483648.0 || x > 4294967295.0))
        text += ".0";
      text.insert(0, "(FixedPointType)");
      break;
    case DUQFloatForm::ArrayElement:
      break;
  }
  return text;
}
