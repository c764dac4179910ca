#include "vyr/typescpp/duqparse_scan.h"

#include <locale.h>

#include <array>
#include <cstdlib>
#include <cstring>

namespace {

struct Keyword {
  const char* text;
  uint8_t length;
  DUQTok kind;
};

#define KW(name) \
  { #name, sizeof(#name) - 1, DUQTok::Kw##name }
#define KWT(text, name) \
  { text, sizeof(text) - 1, DUQTok::Kw##name }
constexpr Keyword kKeywords[] = {
    KW(ActivityListType),
    KW(AlarmType),
    KW(AlarmArray),
    KW(BooleanType),
    KW(CalendarDaysType),
    KW(CalendarType),
    KW(CharArrayType),
    KW(Char08Array),
    KWT("char8", Char8),
    KWT("char16", Char16),
    KWT("char32", Char32),
    KW(ClassType),
    KW(CounterType),
    KW(DateType),
    KW(ExceptionType),
    KW(EventType),
    KW(ExtendedHandleArrayType),
    KW(ExtendedHandleType),
    KWT("false", False),
    KW(FixedPointType),
    KWT("float32", Float32),
    KWT("float64", Float64),
    KWT("float80", Float80),
    KW(Float32Array),
    KW(HandleType),
    KW(HandleArrayType),
    KW(IndexType),
    KWT("int8", Int8),
    KWT("int16", Int16),
    KWT("int32", Int32),
    KW(LogArrayType),
    KW(LogHeaderType),
    KW(LogRecordType),
    KW(MethodType),
    KW(MethodSecurityType),
    KW(NODE),
    KW(NodeHandleType),
    KW(DUQTypeContainer),
    KW(PriorityType),
    KW(ProfileType),
    KW(ProfileTableType),
    KW(ProfileNamesType),
    KW(RangeType),
    KW(RealType),
    KW(SecurityType),
    KW(SignedArrayType),
    KW(SignedType),
    KW(SizeType),
    KW(StringType),
    KW(StringArrayType),
    KW(TimeType),
    KWT("true", True),
    KWT("uint8", Uint8),
    KWT("uint16", Uint16),
    KWT("uint32", Uint32),
    KW(UnsignedArrayArrayType),
    KW(UnsignedArrayType),
    KW(UnsignedType),
    KWT("void", Void),
    KW(WaveformType),
};
#undef KW
#undef KWT

constexpr size_t kKeywordCount = sizeof kKeywords / sizeof kKeywords[0];

// The keywords by first character, each list in the priority order of the table above.
struct KeywordIndex {
  uint8_t first[128] = {};
  uint8_t count[128] = {};
  uint8_t order[kKeywordCount] = {};
};
constexpr KeywordIndex kKeywordIndex = [] {
  KeywordIndex x;
  size_t n = 0;
  for (int c = 0; c < 128; ++c) {
    x.first[c] = static_cast<uint8_t>(n);
    for (size_t i = 0; i < kKeywordCount; ++i)
      if (kKeywords[i].text[0] == c) x.order[n++] = static_cast<uint8_t>(i);
    x.count[c] = static_cast<uint8_t>(n - x.first[c]);
  }
  return x;
}();
static_assert(kKeywordCount < 256);

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
bool IsOctal(char c) {
  return c >= '0' && c <= '7';
}
bool IsHex(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool IsLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool IsNameChar(char c) {
  return IsLetter(c) || IsDigit(c);
}
// One look-up instead of six comparisons: blanks separate every token.
constexpr auto kBlank = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : {' ', '\t', '\n', '\v', '\f', '\r'}) t[c] = true;
  return t;
}();
bool IsBlank(char c) {
  return kBlank[static_cast<unsigned char>(c)];
}

uint32_t DigitValue(char c) {
  if (IsDigit(c)) return static_cast<uint32_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<uint32_t>(c - 'a' + 10);
  return static_cast<uint32_t>(c - 'A' + 10);
}

// Reads digits of the base and saturates at the 32-bit maximum, as strtoul does for a 32-bit
// unsigned long; stops at the first character that is no digit of the base.
uint32_t ReadUnsigned(const char* p, const char* end, uint32_t base) {
  uint64_t v = 0;
  for (; p < end; ++p) {
    bool ok = base == 16 ? IsHex(*p) : (base == 8 ? IsOctal(*p) : IsDigit(*p));
    if (!ok) break;
    v = v * base + DigitValue(*p);
    if (v > 0xFFFFFFFFu) return 0xFFFFFFFFu;
  }
  return static_cast<uint32_t>(v);
}

// Digits in C notation: 0x hexadecimal, a leading 0 octal, else decimal.
uint32_t ReadCUnsigned(const char* p, const char* end) {
  if (end - p >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X'))
    return ReadUnsigned(p + 2, end, 16);
  if (end - p >= 1 && p[0] == '0') return ReadUnsigned(p, end, 8);
  return ReadUnsigned(p, end, 10);
}

// The decimal point is always '.', whatever locale the host process has set.
locale_t CLocale() {
  static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return c;
}

uint32_t EscapedChar(char c) {
  switch (c) {
    case 'n':
      return '\n';
    case 't':
      return '\t';
    case 'r':
      return '\r';
    case 'a':
      return '\a';
    case 'b':
      return '\b';
    case 'f':
      return '\f';
    case 'v':
      return '\v';
    case '0':
      return 0;
    case '\\':
    case '\'':
    case '"':
    case '?':
      return static_cast<unsigned char>(c);
    default:
      return '\\';  // an unknown escape keeps the backslash, as it always did
  }
}

}  // namespace

const char* DUQKeywordText(DUQTok kind) {
  for (const Keyword& k : kKeywords) {
    if (k.kind == kind) return k.text;
  }
  return nullptr;
}

DUQTextScanner::DUQTextScanner(const char* text, size_t length) : mText(text), mLength(0) {
  if (text == nullptr) return;
  // Register values are short texts: a plain loop finds their end sooner than a call.
  if (length <= 32) {
    size_t n = 0;  // counted apart from the member, which the characters might alias
    while (n < length && text[n] != '\0') ++n;
    mLength = n;
    return;
  }
  const void* nul = std::memchr(text, 0, length);
  mLength = nul != nullptr ? static_cast<size_t>(static_cast<const char*>(nul) - text) : length;
}

// Length of the longest numeric token at the position (0 for none) and its kind; the literal
// kinds come in priority order unsigned, negative, floating, node handle.
size_t DUQTextScanner::MatchNumber(DUQTok& kind) const {
  const char* p = mText + mPos;
  const char* end = mText + mLength;
  auto run = [end](const char* q, bool (*pred)(char)) {
    while (q < end && pred(*q)) ++q;
    return q;
  };
  size_t best = 0;
  auto offer = [&](const char* q, DUQTok k) {
    size_t n = static_cast<size_t>(q - p);
    if (n > best) {
      best = n;
      kind = k;
    }
  };
  auto isIntSuffix = [](char c) { return c == 'u' || c == 'U' || c == 'l' || c == 'L'; };
  auto isLongSuffix = [](char c) { return c == 'l' || c == 'L'; };

  // Unsigned: [+]digits or 0x hex digits, then u/U/l/L suffixes.
  {
    const char* q = p;
    if (q < end && *q == '+') ++q;
    const char* d = run(q, IsDigit);
    if (d > q) offer(run(d, +isIntSuffix), DUQTok::UnsignedLit);
    if (q == p && end - p > 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && IsHex(p[2])) {
      offer(run(run(p + 2, IsHex), +isIntSuffix), DUQTok::UnsignedLit);
    }
  }
  // Negative: -digits, then one l/L.
  if (*p == '-') {
    const char* d = run(p + 1, IsDigit);
    if (d > p + 1) offer(d < end && isLongSuffix(*d) ? d + 1 : d, DUQTok::NegativeLit);
  }
  // Floating: [sign] digits with a point and/or an exponent, then one f/F or l/L.
  {
    const char* q = p;
    if (q < end && (*q == '+' || *q == '-')) ++q;
    const char* intEnd = run(q, IsDigit);
    const char* m = intEnd;
    bool point = false;
    bool digits = intEnd > q;
    if (m < end && *m == '.') {
      const char* fracEnd = run(m + 1, IsDigit);
      if (digits || fracEnd > m + 1) {
        point = true;
        digits = true;
        m = fracEnd;
      }
    }
    if (digits) {
      const char* e = m;
      bool exponent = false;
      if (e < end && (*e == 'e' || *e == 'E')) {
        const char* x = e + 1;
        if (x < end && (*x == '+' || *x == '-')) ++x;
        const char* xEnd = run(x, IsDigit);
        if (xEnd > x) {
          exponent = true;
          e = xEnd;
        }
      }
      if (point || exponent) {
        DUQTok k = DUQTok::Float64Lit;
        if (e < end && (*e == 'f' || *e == 'F')) {
          k = DUQTok::Float32Lit;
          ++e;
        } else if (e < end && isLongSuffix(*e)) {
          k = DUQTok::Float80Lit;
          ++e;
        }
        offer(e, k);
      }
    }
  }
  // The printed forms of infinities and NaNs: a sign and INF or NAN, then one f/F or l/L.
  if (end - p >= 4 && (*p == '+' || *p == '-') &&
      (std::memcmp(p + 1, "INF", 3) == 0 || std::memcmp(p + 1, "NAN", 3) == 0)) {
    const char* e = p + 4;
    DUQTok k = DUQTok::Float64Lit;
    if (e < end && (*e == 'f' || *e == 'F')) {
      k = DUQTok::Float32Lit;
      ++e;
    } else if (e < end && isLongSuffix(*e)) {
      k = DUQTok::Float80Lit;
      ++e;
    }
    offer(e, k);
  }
  // Node handle: 0x hex digits, an at sign, name.name.
  if (end - p > 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && IsHex(p[2])) {
    const char* q = run(p + 2, IsHex);
    if (q < end && *q == '@') {
      const char* n1 = run(q + 1, IsNameChar);
      if (n1 > q + 1 && n1 < end && *n1 == '.') {
        const char* n2 = run(n1 + 1, IsNameChar);
        if (n2 > n1 + 1) offer(n2, DUQTok::NodeHandleLit);
      }
    }
  }
  // An octal literal with the digit 8 or 9 ("08") once read as a silent 0: refuse it, as C does.
  if (kind == DUQTok::UnsignedLit && best > 0) {
    const char* d = p[0] == '+' ? p + 1 : p;
    if (end - d > 1 && d[0] == '0' && IsDigit(d[1])) {
      for (const char* q = d; q < p + best && IsDigit(*q); ++q) {
        if (*q == '8' || *q == '9') return 0;
      }
    }
  }
  // A sign before a hexadecimal literal ("-0x5") once read as a silent 0: refuse it.
  if (best == 2 && (p[0] == '-' || p[0] == '+') && p[1] == '0' && end - p > 3 &&
      (p[2] == 'x' || p[2] == 'X') && IsHex(p[3])) {
    return 0;
  }
  return best;
}

// Keywords, identifiers, dotted names and wide character literals.
size_t DUQTextScanner::MatchWord(DUQTok& kind) const {
  const char* p = mText + mPos;
  const char* end = mText + mLength;
  size_t best = 0;
  size_t avail = static_cast<size_t>(end - p);
  if (*p == 'L' && avail > 1 && p[1] == '\'') {
    size_t n = MatchQuoted('\'', mPos + 1);
    if (n > 0) {
      best = n + 1;
      kind = DUQTok::WideCharLit;
    }
  }
  // Only the keywords of the first character can match (words start with a letter, below 128).
  const auto first = static_cast<unsigned char>(*p);
  for (size_t i = 0; i < kKeywordIndex.count[first]; ++i) {
    const Keyword& k = kKeywords[kKeywordIndex.order[kKeywordIndex.first[first] + i]];
    if (k.length > best && k.length <= avail && std::memcmp(k.text, p, k.length) == 0) {
      best = k.length;
      kind = k.kind;
    }
  }
  const char* q = p;
  while (q < end && IsLetter(*q)) ++q;
  size_t ident = static_cast<size_t>(q - p);
  if (ident > best) {
    best = ident;
    kind = DUQTok::Identifier;
  }
  if (ident > 0 && q < end && *q == '.') {
    const char* r = q + 1;
    while (r < end && IsLetter(*r)) ++r;
    if (r > q + 1 && static_cast<size_t>(r - p) > best) {
      best = static_cast<size_t>(r - p);
      kind = DUQTok::DottedName;
    }
  }
  return best;
}

// Length of a quoted token starting at from (0 when it does not close). A character literal
// holds one character, or a backslash and one more, never a newline; a string holds anything,
// a backslash protecting the next character.
size_t DUQTextScanner::MatchQuoted(char quote, size_t from) const {
  const char* p = mText + from;
  const char* end = mText + mLength;
  if (quote == '\'') {
    size_t best = 0;
    if (end - p >= 3 && p[1] != '\n' && p[2] == '\'') best = 3;
    if (end - p >= 4 && p[1] == '\\' && p[2] != '\n' && p[3] == '\'') best = 4;
    return best;
  }
  for (const char* q = p + 1; q < end; ++q) {
    if (*q == '\\') {
      if (++q == end) break;
    } else if (*q == '"') {
      return static_cast<size_t>(q + 1 - p);
    }
  }
  return 0;
}

size_t DUQTextScanner::StringLength(size_t length) const {
  const char* p = mText + mPos + 1;
  const char* end = mText + mPos + length - 1;
  size_t n = 0;
  for (; p < end; ++p, ++n) {
    if (*p == '\\' && (p[1] == '"' || p[1] == '\\')) ++p;
  }
  return n;
}

void DUQTextScanner::Fill(DUQToken& tok, DUQTok kind, size_t length) const {
  const char* p = mText + mPos;
  const char* end = p + length;
  tok.kind = kind;
  tok.text.clear();
  switch (kind) {
    case DUQTok::UnsignedLit: {
      if (*p == '+') ++p;
      const char* e = end;
      while (e > p && (e[-1] == 'u' || e[-1] == 'U' || e[-1] == 'l' || e[-1] == 'L')) --e;
      tok.u = ReadCUnsigned(p, e);
      break;
    }
    case DUQTok::NegativeLit: {
      uint64_t v = 0;
      for (const char* q = p + 1; q < end && IsDigit(*q) && v <= 0x80000000u; ++q) {
        v = v * 10 + DigitValue(*q);
      }
      tok.s = v >= 0x80000000u ? INT32_MIN : -static_cast<int32_t>(v);
      break;
    }
    case DUQTok::Float32Lit:
    case DUQTok::Float64Lit:
    case DUQTok::Float80Lit: {
      // The conversion needs a terminated copy; short literals are copied on the stack.
      const size_t n = kind == DUQTok::Float64Lit ? length : length - 1;
      char small[64];
      std::string large;
      const char* digits = small;
      if (n < sizeof small) {
        std::memcpy(small, p, n);
        small[n] = '\0';
      } else {
        large.assign(p, n);
        digits = large.c_str();
      }
      tok.d = kind == DUQTok::Float32Lit ? strtof_l(digits, nullptr, CLocale())
                                         : strtod_l(digits, nullptr, CLocale());
      break;
    }
    case DUQTok::NodeHandleLit: {
      const char* at = static_cast<const char*>(std::memchr(p, '@', length));
      tok.u = ReadUnsigned(p + 2, at, 16);
      tok.text.assign(at + 1, end);
      break;
    }
    case DUQTok::CharLit:
    case DUQTok::WideCharLit: {
      const char* q = kind == DUQTok::WideCharLit ? p + 2 : p + 1;
      tok.u = (end - q == 3) ? EscapedChar(q[1]) : static_cast<unsigned char>(*q);
      break;
    }
    case DUQTok::StringLit:
      // Only the escapes the printer writes are read; any other backslash stays as it stands.
      tok.text.reserve(length - 2);
      for (const char* q = p + 1; q < end - 1; ++q) {
        if (*q == '\\' && (q[1] == '"' || q[1] == '\\')) ++q;
        tok.text.push_back(*q);
      }
      break;
    case DUQTok::Identifier:
    case DUQTok::DottedName:
      tok.text.assign(p, end);
      break;
    default:
      break;
  }
}

namespace {

// What may follow the digits of an unsigned literal: the integer suffixes, or a character that
// makes a number of another form (point, exponent, hexadecimal prefix); anything else ends it.
enum : uint8_t { kEndsDigits, kIntSuffix, kOtherForm };
constexpr auto kAfterDigits = [] {
  std::array<uint8_t, 256> t{};
  for (unsigned char c : {'u', 'U', 'l', 'L'}) t[c] = kIntSuffix;
  for (unsigned char c : {'.', 'e', 'E', 'x', 'X'}) t[c] = kOtherForm;
  return t;
}();

// Decimal digits from q, which is no '0': 19 of them fit 64 bits unchecked, and more are beyond
// 32 bits; the value saturates later.
const char* DecimalDigits(const char* q, const char* end, uint64_t& v) {
  const char* const unchecked = end - q > 19 ? q + 19 : end;
  for (; q < unchecked && IsDigit(*q); ++q) v = v * 10 + static_cast<uint64_t>(*q - '0');
  if (q < end && IsDigit(*q)) {
    v = ~uint64_t{0};
    while (q < end && IsDigit(*q)) ++q;
  }
  return q;
}

// Digits after a leading '0', read in base 8 (leading zeros may be many); bad when one is 8 or 9.
const char* OctalDigits(const char* q, const char* end, uint64_t& v, bool& bad) {
  for (; q < end && IsDigit(*q); ++q) {
    bad |= *q >= '8';
    if (v <= 0xFFFFFFFFu) v = v * 8 + static_cast<uint64_t>(*q - '0');
  }
  return q;
}

// The most frequent token, read in one pass: decimal or octal digits (p is at the first) and
// their suffixes, not followed by anything that makes a longer number of another form (a point,
// an exponent, a hexadecimal or node-handle prefix). The end of the token, or null when the
// general matcher must decide.
[[gnu::always_inline]] inline const char* PlainUnsigned(const char* p, const char* end,
                                                        uint32_t& value) {
  uint64_t v = 0;
  bool bad = false;  // an octal literal with the digit 8 or 9
  const char* q = *p != '0' ? DecimalDigits(p, end, v) : OctalDigits(p, end, v, bad);
  if (bad) return nullptr;
  if (q < end) {
    const uint8_t after = kAfterDigits[static_cast<unsigned char>(*q)];
    if (after == kOtherForm) return nullptr;
    if (after == kIntSuffix) {
      while (q < end && kAfterDigits[static_cast<unsigned char>(*q)] == kIntSuffix) ++q;
    }
  }
  if (static_cast<size_t>(q - p) > DUQTextScanner::kTokenBufferSize) return nullptr;
  value = v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
  return q;
}

const char* SkipBlanks(const char* p, const char* end) {
  while (p < end && IsBlank(*p)) ++p;
  return p;
}

}  // namespace

inline bool DUQTextScanner::ScanPlainUnsigned(DUQToken& tok) {
  const char* p = mText + mPos;
  uint32_t value = 0;
  const char* q = PlainUnsigned(p, mText + mLength, value);
  if (q == nullptr) return false;
  tok.kind = DUQTok::UnsignedLit;
  tok.text.clear();
  tok.u = value;
  mPos += static_cast<size_t>(q - p);
  return true;
}

namespace {

// The lone number's general reading from its first digit p: octal digits, ten digits or more.
[[gnu::noinline]] bool LongLoneUnsigned(const char* p, uint32_t& value) {
  const char* const end = p + std::strlen(p);
  const char* q = PlainUnsigned(p, end, value);
  if (q == nullptr) return false;
  return SkipBlanks(q, end) == end;
}

}  // namespace

// The terminating NUL is no blank, digit or suffix, so each loop stops at it and the text needs
// no length; nothing after the NUL is read.
bool DUQLoneUnsigned(const char* text, uint32_t& value) {
  if (text == nullptr) return false;
  const char* p = text;
  while (IsBlank(*p)) ++p;
  uint32_t v = static_cast<unsigned char>(*p) - uint32_t{'0'};
  if (v > 9) return false;
  if (v == 0 && IsDigit(p[1])) return LongLoneUnsigned(p, value);
  // Register numbers have a few digits: one multiply-add each is shorter than any wider
  // reading, and nine decimal digits fit 32 bits unchecked.
  size_t n = 1;
  for (uint32_t d; n < 9 && (d = static_cast<unsigned char>(p[n]) - uint32_t{'0'}) <= 9; ++n)
    v = v * 10 + d;
  const char* q = p + n;
  const uint8_t after = kAfterDigits[static_cast<unsigned char>(*q)];
  if (after == kOtherForm) return false;
  if (after == kIntSuffix) {
    while (kAfterDigits[static_cast<unsigned char>(*q)] == kIntSuffix) ++q;
    if (static_cast<size_t>(q - p) > DUQTextScanner::kTokenBufferSize) return false;
  } else if (IsDigit(*q)) {
    return LongLoneUnsigned(p, value);
  }
  while (IsBlank(*q)) ++q;
  if (*q != '\0') return false;
  value = v;
  return true;
}

DUQTok DUQTextScanner::Next(DUQToken& tok) {
  if (mOverflow) return tok.kind = DUQTok::Overflow;
  {
    // Locals, which the characters cannot alias, so that the loop keeps them in registers.
    size_t pos = mPos;
    uint32_t line = mLine;
    const char* const text = mText;
    const size_t length = mLength;
    while (pos < length && IsBlank(text[pos])) {
      if (text[pos] == '\n') ++line;
      ++pos;
    }
    mPos = pos;
    mLine = line;
  }
  if (mPos >= mLength) return tok.kind = DUQTok::End;
  if (IsDigit(mText[mPos]) && ScanPlainUnsigned(tok)) return tok.kind;
  return NextByMatch(tok);
}

// Every other token: the matcher of its first character decides, and the longest match wins.
DUQTok DUQTextScanner::NextByMatch(DUQToken& tok) {
  const char c = mText[mPos];
  DUQTok kind = DUQTok::Invalid;
  size_t length = 0;
  if (IsDigit(c) || c == '+' || c == '-' || c == '.') {
    length = MatchNumber(kind);
  } else if (IsLetter(c)) {
    length = MatchWord(kind);
  } else if (c == '\'') {
    length = MatchQuoted('\'', mPos);
    kind = DUQTok::CharLit;
  } else if (c == '"') {
    length = MatchQuoted('"', mPos);
    kind = DUQTok::StringLit;
  } else {
    length = 1;
    switch (c) {
      case '=':
        kind = DUQTok::Equals;
        break;
      case '{':
        kind = DUQTok::LBrace;
        break;
      case '}':
        kind = DUQTok::RBrace;
        break;
      case '(':
        kind = DUQTok::LParen;
        break;
      case ')':
        kind = DUQTok::RParen;
        break;
      default:
        length = 0;
        break;
    }
  }
  if (length == 0) {
    ++mPos;
    return tok.kind = DUQTok::Invalid;
  }
  // A string's limit counts the characters it holds, so that the escapes the printer adds never
  // make a string that was read unreadable.
  if (length > kTokenBufferSize &&
      (kind != DUQTok::StringLit || StringLength(length) + 2 > kTokenBufferSize)) {
    mOverflow = true;
    return tok.kind = DUQTok::Overflow;
  }
  Fill(tok, kind, length);
  for (size_t i = 0; i < length; ++i) {
    if (mText[mPos + i] == '\n') ++mLine;
  }
  mPos += length;
  return kind;
}
