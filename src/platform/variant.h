// A database value in the shape of the VARIANTs that the configuration loaders read: empty,
// NULL, integer, double, text (UTF-8, as SQLite keeps it) or a byte array. The conversions are
// those of a type change: a value that cannot be converted, NULL among them, raises a ComError
// with a fixed text, and so does an integer that does not fit.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/com_error.h"

namespace Platform {

constexpr HRESULT kHrTypeMismatch = static_cast<HRESULT>(0x80020005);  // DISP_E_TYPEMISMATCH
constexpr HRESULT kHrOverflow = static_cast<HRESULT>(0x8002000A);      // DISP_E_OVERFLOW

inline constexpr const char16_t* kTypeMismatchText = u"Type mismatch.";
inline constexpr const char16_t* kOverflowText = u"Out of present range.";

class Variant {
 public:
  enum class Kind { Empty, Null, Integer, Double, Text, Bytes };

  Variant() = default;  // empty
  static Variant Null();
  static Variant Integer(int64_t value);
  static Variant Double(double value);
  static Variant Text(std::string_view utf8);
  static Variant Bytes(std::vector<uint8_t> bytes);

  Kind GetKind() const { return static_cast<Kind>(mValue.index()); }
  bool IsEmpty() const { return GetKind() == Kind::Empty; }
  bool IsNull() const { return GetKind() == Kind::Null; }

  // The type changes; each raises ComError(kHrTypeMismatch) or ComError(kHrOverflow).
  int64_t ToInt64() const;
  int32_t ToInt32() const;
  int16_t ToInt16() const;
  bool ToBool() const;  // numbers: non-zero; texts: "true"/"false" or a number
  double ToDouble() const;
  std::string ToText() const;  // UTF-8; a number in its shortest decimal form

  // The bytes of a byte array; any other kind raises ComError(kHrTypeMismatch).
  const std::vector<uint8_t>& ToBytes() const;
  // The characters of a text in place; any other kind raises ComError(kHrTypeMismatch).
  std::string_view TextView() const;

  // Overwrites the characters or bytes that the value holds, then makes it NULL: for values
  // that may carry a secret.
  void Wipe();

  bool operator==(const Variant&) const = default;

 private:
  struct NullValue {
    bool operator==(const NullValue&) const = default;
  };
  using Value =
      std::variant<std::monostate, NullValue, int64_t, double, std::string, std::vector<uint8_t>>;
  explicit Variant(Value v) : mValue(std::move(v)) {}

  Value mValue;
};

[[noreturn]] void ThrowTypeMismatch();
[[noreturn]] void ThrowOverflow();

}  // namespace Platform
