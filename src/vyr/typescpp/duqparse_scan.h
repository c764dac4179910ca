// The scanner of the typed-value text form. It returns the longest match at the current
// position; among matches of equal length the earlier token kind of the list below wins.
// Keywords are case-sensitive. All state lives in the scanner object, so any number of
// scanners run at once on different threads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

enum class DUQTok : uint8_t {
  End,
  // The character at the position starts no token, or a sign is not followed by a number.
  Invalid,
  // A token longer than the token buffer; every later call answers it again.
  Overflow,
  UnsignedLit,
  NegativeLit,
  Float32Lit,
  Float64Lit,
  Float80Lit,
  NodeHandleLit,  // 0x1f@site.device
  CharLit,
  WideCharLit,
  StringLit,
  // Keywords, in the scanner's priority order.
  KwActivityListType,
  KwAlarmType,
  KwAlarmArray,
  KwBooleanType,
  KwCalendarDaysType,
  KwCalendarType,
  KwCharArrayType,
  KwChar08Array,
  KwChar8,
  KwChar16,
  KwChar32,
  KwClassType,
  KwCounterType,
  KwDateType,
  KwExceptionType,
  KwEventType,
  KwExtendedHandleArrayType,
  KwExtendedHandleType,
  KwFalse,
  KwFixedPointType,
  KwFloat32,
  KwFloat64,
  KwFloat80,
  KwFloat32Array,
  KwHandleType,
  KwHandleArrayType,
  KwIndexType,
  KwInt8,
  KwInt16,
  KwInt32,
  KwLogArrayType,
  KwLogHeaderType,
  KwLogRecordType,
  KwMethodType,
  KwMethodSecurityType,
  KwNODE,
  KwNodeHandleType,
  KwDUQTypeContainer,
  KwPriorityType,
  KwProfileType,
  KwProfileTableType,
  KwProfileNamesType,
  KwRangeType,
  KwRealType,
  KwSecurityType,
  KwSignedArrayType,
  KwSignedType,
  KwSizeType,
  KwStringType,
  KwStringArrayType,
  KwTimeType,
  KwTrue,
  KwUint8,
  KwUint16,
  KwUint32,
  KwUnsignedArrayArrayType,
  KwUnsignedArrayType,
  KwUnsignedType,
  KwVoid,
  KwWaveformType,
  Equals,
  LBrace,
  RBrace,
  LParen,
  RParen,
  Identifier,
  DottedName,
};

struct DUQToken {
  DUQTok kind = DUQTok::End;
  uint32_t u = 0;    // unsigned literal, node handle, character code
  int32_t s = 0;     // negative literal
  double d = 0;      // floating literal (a single-precision literal already rounded)
  std::string text;  // identifier, string literal (escapes read), node name
};

class DUQTextScanner {
 public:
  // The longest token the scanner accepts, in characters; for a string, the most characters it
  // holds (escapes read) and its two quotes.
  static constexpr size_t kTokenBufferSize = 10240;

  // The text ends at its first NUL or after length characters, whichever comes first.
  DUQTextScanner(const char* text, size_t length);

  // Reads the next token into tok and returns its kind.
  DUQTok Next(DUQToken& tok);

  // The offset of the next character to scan.
  size_t Position() const { return mPos; }
  // Line of the last token read, counted from 1.
  uint32_t Line() const { return mLine; }

 private:
  bool ScanPlainUnsigned(DUQToken& tok);
  // Kept out of line, so that the common path of Next stays small.
  [[gnu::noinline]] DUQTok NextByMatch(DUQToken& tok);
  size_t MatchNumber(DUQTok& kind) const;
  size_t MatchWord(DUQTok& kind) const;
  size_t MatchQuoted(char quote, size_t from) const;
  void Fill(DUQToken& tok, DUQTok kind, size_t length) const;
  // The characters of the string token of the given length at the position, its escapes read.
  size_t StringLength(size_t length) const;

  const char* mText;
  size_t mLength;
  size_t mPos = 0;
  uint32_t mLine = 1;
  bool mOverflow = false;
};

// True when the text, which ends at its NUL, is one unsigned literal of digits and suffixes
// between blanks, the commonest register text; value is then the literal's value.
bool DUQLoneUnsigned(const char* text, uint32_t& value);

// The keyword's text, or null for a token kind that is no keyword.
const char* DUQKeywordText(DUQTok kind);
