// The system's string: 8-bit characters in a copy-on-write, reference-counted representation.
// Copies share one representation; a change that would affect other owners first gives the
// string a representation of its own. The characters are always NUL-terminated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

struct ZRStringRep;
class ZRString;

// A view of part of a string; a start of kNotFound is the empty view.
struct ZRSubString {
  static constexpr uint32_t kNotFound = 0xFFFFFFFFu;
  const ZRString* str = nullptr;
  uint32_t start = kNotFound;
  uint32_t extent = 0;
};

// The error routine of the string and container code: it throws a ZRXmsg whose text names the
// error, failing only the request that hit it.
[[noreturn]] void LibraryError(const char* what);

class ZRString {
 public:
  ZRString();
  ZRString(const char* text);  // NOLINT: implicit, as literals are used everywhere
  explicit ZRString(std::string_view text);
  explicit ZRString(const ZRSubString& view);
  ZRString(const ZRString& other);
  ZRString(ZRString&& other) noexcept;
  ~ZRString();

  static ZRString FromBytes(uint32_t length, const void* bytes);

  ZRString& operator=(const ZRString& other);
  ZRString& operator=(ZRString&& other) noexcept;
  ZRString& operator=(const char* text);

  uint32_t Length() const;
  uint32_t Capacity() const;
  bool IsEmpty() const { return Length() == 0; }
  const char* Data() const { return mChars; }
  std::string_view View() const { return {mChars, Length()}; }
  std::string Str() const { return std::string(View()); }

  // The character at index; an index at or beyond the length is a library error.
  char operator[](uint32_t index) const;
  char At(uint32_t index) const { return (*this)[index]; }

  // Number of owners minus one (0: exactly one owner).
  uint32_t ExtraOwners() const;
  bool IsShared() const { return ExtraOwners() != 0; }
  // True when both strings use one representation.
  bool SharesWith(const ZRString& other) const { return mChars == other.mChars; }

  // -1, 0 or 1; bytes compared as signed 8-bit values (after tolower with ignoreCase).
  int CompareTo(const char* text, bool ignoreCase = false) const;
  // -1, 0 or 1; bytes compared as unsigned 8-bit values, a prefix is less.
  int CompareTo(const ZRString& other) const;
  // The range of length characters at position (clamped to the string) compared with other as
  // CompareTo does.
  int CompareSubString(uint32_t position, uint32_t length, const ZRString& other) const;

  // Position of the first occurrence at or after start, or -1.
  int32_t Index(const char* pattern, uint32_t patternLength, uint32_t start,
                bool ignoreCase = false) const;
  int32_t Index(const char* pattern, uint32_t start = 0, bool ignoreCase = false) const;
  bool Contains(const char* text) const;
  int32_t Last(char c) const;
  uint32_t Hash() const;

  // Replaces count characters at position by byteCount bytes. A position beyond the length is
  // a library error.
  ZRString& Replace(uint32_t position, uint32_t count, const char* bytes, uint32_t byteCount);
  ZRString& Replace(uint32_t position, uint32_t count, const ZRString& source);
  // Replaces the range of length characters at position by other; removing a leading range is
  // a replacement by the empty string.
  ZRString& ReplaceRange(uint32_t position, uint32_t length, const ZRString& other) {
    return Replace(position, length, other);
  }
  ZRString& Append(const ZRString& s);
  ZRString& Append(const char* text);
  ZRString& Append(const char* bytes, uint32_t count);
  ZRString& Append(char c) { return Append(&c, 1); }
  ZRString& operator+=(const ZRString& s) { return Append(s); }
  ZRString& operator+=(const char* text) { return Append(text); }
  ZRString& operator+=(char c) { return Append(c); }
  ZRString& Remove(uint32_t position);
  ZRString& Remove(uint32_t position, uint32_t count);

  ZRString SubString(uint32_t position, uint32_t length) const;

  void ToLower();
  void ToUpper();

  // Reads up to the next zero byte (consumed, not stored) or the end of the stream.
  std::istream& ReadString(std::istream& in);
  // Skips white space, then reads one word (bounded by the stream's width when set).
  std::istream& ReadWord(std::istream& in);
  // Writes the characters padded to the stream's width.
  static std::ostream& Write(std::ostream& out, const ZRString& s);

  friend ZRString operator+(const ZRString& a, const ZRString& b);
  friend ZRString operator+(const char* a, const ZRString& b);
  friend ZRString operator+(const ZRString& a, const char* b);

 private:
  explicit ZRString(ZRStringRep* rep);
  ZRStringRep* Rep() const;
  void ResetForRead();
  void Grow(uint32_t newCapacity);

  char* mChars;
};

bool operator==(const ZRString& a, const ZRString& b);
bool operator==(const ZRString& a, const char* b);
inline bool operator==(const ZRString& a, std::string_view b) {
  return a.View() == b;
}
inline bool operator!=(const ZRString& a, const ZRString& b) {
  return !(a == b);
}
inline bool operator!=(const ZRString& a, const char* b) {
  return !(a == b);
}

std::ostream& operator<<(std::ostream& out, const ZRString& s);

// A process-wide empty string, the default of optional string arguments.
const ZRString& EmptyString();

// Splits a string at a separator character and yields its non-empty tokens in order.
class ZRStringTokenizer {
 public:
  ZRStringTokenizer(const ZRString& text, char separator) : mText(text), mSeparator(separator) {}
  // The next token; false, leaving token unchanged, when there is none.
  bool Next(ZRString& token);

 private:
  ZRString mText;
  char mSeparator;
  uint32_t mPosition = 0;
};

// Hashing for standard containers keyed by strings.
struct ZRStringHash {
  size_t operator()(const ZRString& s) const { return s.Hash(); }
};
