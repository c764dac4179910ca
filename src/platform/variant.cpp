/*
 * Builds tagged values and converts them between integer, double, text and byte array, throwing a
 * ComError where a conversion has no result. Text takes the longer road: it is trimmed, read as a
 * 64-bit integer if possible and otherwise as a double, and for the integer types that number then
 * passes the same range checks as a stored one. The integer conversions share one template, so
 * they differ just in the limits of the target. Conversions leave the value unchanged; Wipe alters
 * it.
 */
#include "platform/variant.h"

#include <string.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace Platform {

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A whole decimal number, or a number with a fraction or exponent that becomes a double.
struct ParsedNumber {
  // Tells which result counts: integer when set, real otherwise.
  bool isInteger = false;
  bool integerOverflow = false;  // a whole number beyond 64 bits: real holds it as a double
  int64_t integer = 0;
  double real = 0.0;
};

// Tries the integer first so that large whole numbers keep all their digits: "9007199254740993"
// would lose its last one as a double. A leading '+' is cut off because from_chars does not accept
// it.
ParsedNumber ParseNumber(std::string_view text) {
  const std::string_view s = Trim(text);
  if (s.empty()) ThrowTypeMismatch();
  ParsedNumber n;
  std::string_view digits = s.front() == '+' ? s.substr(1) : s;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n.integer);
  if (ec == std::errc() && end == digits.data() + digits.size()) {
    n.isInteger = true;
    return n;
  }
  // Too large for 64 bits: no integer type takes it, but it reads as a double.
  n.integerOverflow = ec == std::errc::result_out_of_range && end == digits.data() + digits.size();
  // strtod needs a terminated copy; it accepts what a locale-free type change accepts.
  const std::string copy(s);
  char* stop = nullptr;
  // strtod sets errno on a range error but does not clear it on success, so an old ERANGE would
  // otherwise be taken for this call's.
  errno = 0;
  n.real = std::strtod(copy.c_str(), &stop);
  if (stop != copy.c_str() + copy.size() || copy.find_first_of("xXnN") != std::string::npos)
    ThrowTypeMismatch();  // also hex forms, "nan" and "inf", which a type change refuses
  // ERANGE also reports underflow, hence the second test: "1e400" becomes infinity and throws,
  // while "1e-400" is taken as the tiny or zero value that strtod returns.
  if (errno == ERANGE && std::isinf(n.real)) ThrowOverflow();
  return n;
}

template <class Int>
Int FitInteger(int64_t v) {
  if (v < std::numeric_limits<Int>::min() || v > std::numeric_limits<Int>::max()) ThrowOverflow();
  return static_cast<Int>(v);
}

// A double rounds to the nearest integer, halves to even, as a type change does.
template <class Int>
Int FitReal(double d) {
  if (!std::isfinite(d)) ThrowOverflow();
  const double r = std::nearbyint(d);
  // The lowest value and its negation (one past the highest) are exact as doubles.
  const double low = static_cast<double>(std::numeric_limits<Int>::min());
  // For int16_t low is -32768, so 32767.4 rounds to 32767 and passes, while 32767.5 rounds to
  // 32768 and throws. Comparing with the highest value would not do for int64_t, since that rounds
  // up to 2^63 as a double.
  if (!(r >= low && r < -low)) ThrowOverflow();
  return static_cast<Int>(r);
}

}  // namespace

void ThrowTypeMismatch() {
  throw ComError(kHrTypeMismatch, kTypeMismatchText);
}

void ThrowOverflow() {
  throw ComError(kHrOverflow, kOverflowText);
}

Variant Variant::Null() {
  return Variant(Value(NullValue{}));
}
Variant Variant::Integer(int64_t value) {
  return Variant(Value(value));
}
Variant Variant::Double(double value) {
  return Variant(Value(value));
}
Variant Variant::Text(std::string_view utf8) {
  return Variant(Value(std::string(utf8)));
}
Variant Variant::Bytes(std::vector<uint8_t> bytes) {
  return Variant(Value(std::move(bytes)));
}

namespace {

// Value is a template parameter because the variant type is private to Variant and cannot be named
// here; the callers let it be deduced.
template <class Int, class Value>
Int ConvertInteger(const Value& value) {
  if (const auto* i = std::get_if<int64_t>(&value)) return FitInteger<Int>(*i);
  if (const auto* d = std::get_if<double>(&value)) return FitReal<Int>(*d);
  if (const auto* t = std::get_if<std::string>(&value)) {
    const ParsedNumber n = ParseNumber(*t);
    if (n.integerOverflow) ThrowOverflow();
    return n.isInteger ? FitInteger<Int>(n.integer) : FitReal<Int>(n.real);
  }
  ThrowTypeMismatch();
}

}  // namespace

int64_t Variant::ToInt64() const {
  return ConvertInteger<int64_t>(mValue);
}

int32_t Variant::ToInt32() const {
  return ConvertInteger<int32_t>(mValue);
}

int16_t Variant::ToInt16() const {
  return ConvertInteger<int16_t>(mValue);
}

bool Variant::ToBool() const {
  if (const auto* i = std::get_if<int64_t>(&mValue)) return *i != 0;
  if (const auto* d = std::get_if<double>(&mValue)) return *d != 0.0;
  if (const auto* t = std::get_if<std::string>(&mValue)) {
    const std::string_view s = Trim(*t);
    // Compares without regard to ASCII case by lowering s only, so word must be given in lower
    // case: " TRUE " is trimmed and matches "true".
    auto same = [s](std::string_view word) {
      if (s.size() != word.size()) return false;
      for (size_t k = 0; k < s.size(); ++k) {
        const char c = s[k] >= 'A' && s[k] <= 'Z' ? static_cast<char>(s[k] - 'A' + 'a') : s[k];
        if (c != word[k]) return false;
      }
      return true;
    };
    if (same("true")) return true;
    if (same("false")) return false;
    const ParsedNumber n = ParseNumber(s);
    return n.isInteger ? n.integer != 0 : n.real != 0.0;
  }
  ThrowTypeMismatch();
}

double Variant::ToDouble() const {
  if (const auto* i = std::get_if<int64_t>(&mValue)) return static_cast<double>(*i);
  if (const auto* d = std::get_if<double>(&mValue)) return *d;
  if (const auto* t = std::get_if<std::string>(&mValue)) {
    const ParsedNumber n = ParseNumber(*t);
    return n.isInteger ? static_cast<double>(n.integer) : n.real;
  }
  ThrowTypeMismatch();
}

std::string Variant::ToText() const {
  if (const auto* t = std::get_if<std::string>(&mValue)) return *t;
  if (const auto* i = std::get_if<int64_t>(&mValue)) return std::to_string(*i);
  if (const auto* d = std::get_if<double>(&mValue)) {
    // The shortest form of a double needs at most 24 characters, so 32 are enough.
    char text[32];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, *d);
    return ec == std::errc() ? std::string(text, end) : std::string();
  }
  ThrowTypeMismatch();
}

// The view points into this value, so it must not be used after the value is wiped, assigned or
// destroyed.
std::string_view Variant::TextView() const {
  if (const auto* t = std::get_if<std::string>(&mValue)) return *t;
  ThrowTypeMismatch();
}

void Variant::Wipe() {
  // The overwriting has to come before the assignment below, which destroys the string or vector
  // and gives up its storage. explicit_bzero is used because a plain memset before that could be
  // optimized away.
  if (auto* t = std::get_if<std::string>(&mValue)) ::explicit_bzero(t->data(), t->size());
  if (auto* b = std::get_if<std::vector<uint8_t>>(&mValue); b && !b->empty())
    ::explicit_bzero(b->data(), b->size());
  mValue = NullValue{};
}

const std::vector<uint8_t>& Variant::ToBytes() const {
  if (const auto* b = std::get_if<std::vector<uint8_t>>(&mValue)) return *b;
  ThrowTypeMismatch();
}

}  // namespace Platform
