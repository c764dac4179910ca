/*
 * Cuts .dat text into tokens, handed out one at a time through Next. A call skips blanks and
 * comment lines, measures the number, word and "not available" matches at the position without
 * consuming anything, and gives the longest to a reader that advances the position and fills the
 * token; the remaining characters go through a switch on the first one. Words are looked up in a
 * keyword table shared by all scanners, then among the class names and last among the method
 * names. Whatever consumes a line feed also counts it, so that position and line stay in step for
 * the diagnostics.
 */
#include "vyr/tree/dat_scanner.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <string>
#include <unordered_map>

#include "platform/xml_dom.h"
#include "vyr/tree/classtables.h"
#include "vyr/tree/dat_text.h"

namespace {

struct Keyword {
  const char* text;
  DatTok token;
};

// Two spellings of the profile labels key share one token, and DatKeywordText gives back whichever
// row stands first, so the order of those rows matters. A keyword can hold only letters,
// underscores and parentheses, because MatchWord ends a word at anything else; "not available"
// contains a blank and is therefore matched in Next.
constexpr Keyword kKeywords[] = {
    {"securitylevels", kDatSecurityLevels},
    {"REVISION", kDatRevision},
    {"inputclasses", kDatInputClasses},
    {"inputnames", kDatInputNames},
    {"descriptors", kDatDescriptors},
    {"managedclass", kDatManagedClass},
    {"enumoptions", kDatEnumOptions},
    {"boundsoptions", kDatBoundsOptions},
    {"booloptions", kDatBoolOptions},
    {"inputs", kDatInputs},
    {"outputs", kDatOutputs},
    {"setups", kDatSetups},
    {"classid", kDatClassId},
    {"parent", kDatParent},
    {"name", kDatName},
    {"value", kDatValue},
    {"label", kDatLabel},
    {"comment", kDatComment},
    {"setupcount", kDatSetupCount},
    {"updatecount", kDatUpdateCount},
    {"start_range", kDatStartRange},
    {"end_range", kDatEndRange},
    {"input_type", kDatInputType},
    {"pre_programmed", kDatPreProgrammed},
    {"local_only", kDatLocalOnly},
    {"local_extended", kDatLocalExtended},
    {"extended_only", kDatExtendedOnly},
    {"update_period", kDatUpdatePeriod},
    {"calendar_value", kDatCalendarValue},
    {"profile_value", kDatProfileValue},
    {"profile_names", kDatProfileNames},
    {"profile_labels", kDatProfileLabels},
    {"ProfileLabels", kDatProfileLabels},
    {"boolnames", kDatBoolNames},
    {"time", kDatTime},
    {"state", kDatState},
    {"aggregate_setup_counter", kDatAggregateSetupCounter},
    {"collective_state", kDatCollectiveState},
    {"depth", kDatDepth},
    {"rollover", kDatRollover},
    {"position", kDatPosition},
    {"alarm_rollover", kDatAlarmRollover},
    {"capacity", kDatCapacity},
    {"allowedclasses", kDatAllowedClasses},
    {"tree_revision", kDatTreeRevision},
    {"Alarm", kDatAlarm},
    {"ArrayLogRecord", kDatArrayLogRecord},
    {"Event", kDatEvent},
    {"EventLog", kDatEventLog},
    {"AlarmTable", kDatAlarmTable},
    {"LogRecord", kDatLogRecord},
    {"void", kDatVoid},
    {"true", kDatTrue},
    {"false", kDatFalse},
    {"(p)", kDatMarkP},
    {"(u)", kDatMarkU},
    {"(s)", kDatMarkS},
    {"(f)", kDatMarkF},
    {"(d)", kDatMarkD},
    {"(l)", kDatMarkL},
    {"Schedule", kDatSchedule},
    {"StartDate", kDatStartDate},
    {"Calendar", kDatCalendar},
    {"Profiles", kDatProfiles},
    {"Activities", kDatActivities},
    {"activity_depth", kDatActivityDepth},
    {"HandleArray", kDatHandleArray},
    {"saved_as_VYR", kDatSavedAsVYR},
    {"saved_as_Module", kDatSavedAsModule},
    {"saved_as_Manager", kDatSavedAsManager},
    {"saved_as_Register", kDatSavedAsRegister},
    {"saved_as_CalendarRegister", kDatSavedAsCalendarRegister},
    {"saved_as_ArrayRegister", kDatSavedAsArrayRegister},
    {"saved_as_LogRegister", kDatSavedAsLogRegister},
    {"saved_as_EventLogRegister", kDatSavedAsEventLogRegister},
    {"saved_as_NumericBoundedRegister", kDatSavedAsNumericBoundedRegister},
    {"saved_as_EnumeratedRegister", kDatSavedAsEnumeratedRegister},
    {"saved_as_BooleanRegister", kDatSavedAsBooleanRegister},
    {"saved_as_AddressRegister", kDatSavedAsAddressRegister},
};

using KeywordTable = std::unordered_map<std::string_view, DatTok>;

const KeywordTable& Keywords() {
  // A function-local static is initialized once even when threads race to it, and afterwards the
  // table is only read, so lookups need no lock. It is not freed, so a lookup during static
  // destruction still finds it. The keys are views of the literals in kKeywords.
  static const KeywordTable* table = [] {
    auto* t = new KeywordTable(255);
    for (const Keyword& k : kKeywords) t->emplace(k.text, k.token);
    return t;
  }();
  return *table;
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
bool IsHexDigit(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Parentheses belong to words so that marks such as "(p)" scan as keywords; as a result "(p)(u)"
// without a blank between is one word and no keyword. Digits do not belong: "abc1" is cut into the
// word "abc" and the number 1.
bool IsWordChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '(' || c == ')';
}
// The range 7 to 13 takes in bell and backspace besides tab, line feed and carriage return.
bool IsBlank(char c) {
  return c == ' ' || (c >= 7 && c <= 13);
}

// Number forms beyond the three integer ones.
constexpr DatTok kHexForm = static_cast<DatTok>(-1);
// Like kHexForm, a negative number that no grammar token has; ReadNumber replaces both by
// kDatInteger or kDatErrorToken before a caller sees them.
constexpr DatTok kNegativeForm = static_cast<DatTok>(-2);

// The value of digits in base; false when it passes the 64-bit signed range.
bool ReadDigits(std::string_view digits, unsigned base, uint64_t& value) {
  value = 0;
  for (char c : digits) {
    // Setting bit 0x20 folds upper case to lower, so 'F' becomes 'f' and gives 15. The callers
    // pass only digits that suit the base.
    unsigned d = IsDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
    // Tested before multiplying, so value cannot wrap. With 922337203685477580 read so far in base
    // 10, a next digit 7 gives exactly the largest int64_t and passes, while an 8 lowers the
    // quotient by one and is refused.
    if (value > (uint64_t{std::numeric_limits<int64_t>::max()} - d) / base) return false;
    value = value * base + d;
  }
  return true;
}

// A tree is also saved as XML: a string with a byte that XML cannot hold would read back
// otherwise from there, so it is no string.
bool XmlHoldsText(std::string_view text) {
  return std::all_of(text.begin(), text.end(), Platform::XmlHoldsByte);
}

}  // namespace

bool LookupDatKeyword(std::string_view text, DatTok& token) {
  auto it = Keywords().find(text);
  if (it == Keywords().end()) return false;
  token = it->second;
  return true;
}

const char* DatKeywordText(DatTok token) {
  for (const Keyword& k : kKeywords)
    if (k.token == token) return k.text;
  return nullptr;
}

void DatScanner::SkipBlanks() {
  // Blanks and comment lines may alternate, hence the loop. A '#' opens a comment only as the
  // first character of a line; after an indent it stays in place and becomes an error token.
  for (;;) {
    if (mPos < mText.size() && IsBlank(mText[mPos])) {
      if (mText[mPos] == '\n') ++mLine;
      ++mPos;
    } else if (mPos < mText.size() && mText[mPos] == '#' && AtLineStart()) {
      // A comment line runs up to and including its line feed, or to the end of the text.
      size_t end = mText.find('\n', mPos);
      if (end == std::string_view::npos) {
        mPos = mText.size();
      } else {
        mPos = end + 1;
        ++mLine;
      }
    } else {
      return;
    }
  }
}

// Length of the longest number at the position (0 for none), with its form: kHexForm,
// kDatInteger (decimal), kNegativeForm or kDatFloat.
size_t DatScanner::MatchNumber(DatTok& kind) const {
  std::string_view t = mText.substr(mPos);
  // Past the end this yields a zero byte, which no number form accepts, so the matching below
  // needs no bounds checks.
  auto at = [&](size_t i) { return i < t.size() ? t[i] : '\0'; };
  auto digitsFrom = [&](size_t i) {
    size_t n = 0;
    while (IsDigit(at(i + n))) ++n;
    return n;
  };
  // An exponent at i: its length, 0 when there is none.
  auto exponentAt = [&](size_t i) -> size_t {
    if (at(i) != 'e' && at(i) != 'E') return 0;
    size_t j = i + 1;
    if (at(j) == '+' || at(j) == '-') ++j;
    size_t n = digitsFrom(j);
    // An exponent without digits is left out: "12e" matches as the integer 12, and the 'e' begins
    // the next token.
    return n == 0 ? 0 : j + n - i;
  };

  size_t best = 0;
  if (at(0) == '0' && at(1) == 'x' && IsHexDigit(at(2))) {
    size_t n = 2;
    while (IsHexDigit(at(n))) ++n;
    best = n;
    kind = kHexForm;
  }
  // A later form replaces best only when it is strictly longer. For "0x1F" the hexadecimal match
  // has 4 characters and the decimal one just the "0", so hexadecimal stays. Hexadecimal takes no
  // sign: "-0x1F" matches only "-0".
  size_t s = (at(0) == '+' || at(0) == '-') ? 1 : 0;
  size_t d1 = digitsFrom(s);
  if (d1 > 0 && s + d1 > best) {
    best = s + d1;
    kind = at(0) == '-' ? kNegativeForm : kDatInteger;
  }
  size_t q = s + d1;
  size_t floatLength = 0;
  if (d1 > 0) {
    if (size_t e = exponentAt(q)) floatLength = q + e;
  }
  // One side of the point may be empty but not both: "1." and ".5" are floats, "." is nothing. For
  // "1.5e3" q is 1, end is 3 and the exponent adds 2, which makes 5.
  if (at(q) == '.') {
    size_t d2 = digitsFrom(q + 1);
    if (d2 > 0 || d1 > 0) {
      size_t end = q + 1 + d2;
      floatLength = end + exponentAt(end);
    }
  }
  if (floatLength > best) {
    best = floatLength;
    kind = kDatFloat;
  }
  // NAN and INF are numbers only with a sign; without one they are scanned as words.
  if (best < 4 && t.size() >= 4 && (at(0) == '+' || at(0) == '-') &&
      (t.substr(1, 3) == "NAN" || t.substr(1, 3) == "INF")) {
    best = 4;
    kind = kDatFloat;
  }
  return best;
}

size_t DatScanner::MatchWord() const {
  size_t n = 0;
  while (mPos + n < mText.size() && IsWordChar(mText[mPos + n])) ++n;
  return n;
}

DatTok DatScanner::ReadNumber(DatToken& tok, DatTok kind, size_t length) {
  std::string_view text = mText.substr(mPos, length);
  // Consumed before the conversion, so the scan goes on behind a literal that turns out to be
  // unreadable.
  mPos += length;
  if (kind == kDatFloat) {
    bool negative = text[0] == '-';
    // std::from_chars refuses a leading plus, so either sign is taken off here and a minus is put
    // back on the result. It does read the NAN and INF spellings.
    if (text[0] == '+' || text[0] == '-') text.remove_prefix(1);
    double v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // A literal beyond the range of double, such as 1e999, ends here as an error token instead of
    // becoming infinity.
    if (ec != std::errc() || end != text.data() + text.size()) return tok.kind = kDatErrorToken;
    tok.real = negative ? -v : v;
    return tok.kind = kDatFloat;
  }
  uint64_t magnitude = 0;
  bool ok;
  if (kind == kHexForm) {
    ok = ReadDigits(text.substr(2), 16, magnitude);
  } else if (kind == kNegativeForm) {
    // The digits choose the base: a leading 0 makes them octal, read up to the first 8 or 9.
    std::string_view digits = text.substr(1);
    // "-017" gives -15 and "-08" gives 0, since reading stops at the 8. Without the minus "017" is
    // decimal 17.
    if (digits[0] == '0') {
      size_t n = 0;
      while (n < digits.size() && digits[n] < '8') ++n;
      ok = ReadDigits(digits.substr(0, n), 8, magnitude);
    } else {
      ok = ReadDigits(digits, 10, magnitude);
    }
  } else {
    ok = ReadDigits(text[0] == '+' ? text.substr(1) : text, 10, magnitude);
  }
  if (!ok) return tok.kind = kDatErrorToken;
  // ReadDigits keeps the magnitude within int64_t, so neither the cast nor the negation can
  // overflow. This also makes -9223372036854775808 an error token.
  tok.integer =
      kind == kNegativeForm ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  return tok.kind = kDatInteger;
}

DatTok DatScanner::ReadWord(DatToken& tok, size_t length) {
  std::string_view word = mText.substr(mPos, length);
  mPos += length;
  DatTok keyword;
  // Keywords come first, so a class or method that shares its name with a keyword is not reported
  // as one.
  if (LookupDatKeyword(word, keyword)) {
    tok.integer = keyword;
    return tok.kind = keyword;
  }
  // The lookups take a terminated C string, which a view into the middle of the text is not.
  std::string name(word);
  uint32_t id;
  if (ClassIdFromName(name.c_str(), id)) {
    tok.integer = id;
    return tok.kind = kDatClassName;
  }
  if (MethodIdFromName(name.c_str(), id)) {
    tok.integer = id;
    return tok.kind = kDatMethodName;
  }
  return tok.kind = kDatErrorToken;
}

// The text up to the next double quote that does not directly follow a backslash, or to the end
// of the text; the closing quote is consumed and not kept.
DatTok DatScanner::ReadQuoted(DatToken& tok) {
  size_t start = ++mPos;
  char previous = '"';
  // Only the one character before the quote is looked at, so a quote after two backslashes does
  // not close the string either. Backslashes stay in the token; escapes are resolved by
  // UnquotePiece.
  while (mPos < mText.size() && !(mText[mPos] == '"' && previous != '\\')) {
    previous = mText[mPos];
    if (previous == '\n') ++mLine;
    ++mPos;
  }
  const std::string_view body = mText.substr(start, mPos - start);
  if (mPos < mText.size()) ++mPos;
  if (!XmlHoldsText(body)) return tok.kind = kDatErrorToken;
  tok.text.assign(body);
  return tok.kind = kDatString;
}

// "<n>" and then exactly the next n characters, whatever they are. The count's digits choose its
// base (a leading 0 makes it octal); a count that is no valid number or that passes the rest of
// the text is no string.
DatTok DatScanner::ReadCounted(DatToken& tok, size_t matchLength) {
  // matchLength includes both angle brackets: for "<12>" it is 4, which leaves 2 digits.
  std::string_view digits = mText.substr(mPos + 1, matchLength - 2);
  mPos += matchLength;
  unsigned base = digits.size() > 1 && digits[0] == '0' ? 8 : 10;
  uint64_t count = 0;
  for (char c : digits) {
    unsigned d = c - '0';
    if (d >= base) return tok.kind = kDatErrorToken;
    count = count * base + d;
    // Checked after each digit, so a long run of digits cannot overflow count.
    if (count > kMaxCountedString) return tok.kind = kDatErrorToken;
  }
  // Compared with what remains rather than by adding to the position. "<0>" passes even at the
  // very end and gives an empty string.
  if (count > mText.size() - mPos) return tok.kind = kDatErrorToken;
  std::string_view body = mText.substr(mPos, count);
  for (char c : body)
    if (c == '\n') ++mLine;
  mPos += count;
  if (!XmlHoldsText(body)) return tok.kind = kDatErrorToken;
  tok.text.assign(body);
  return tok.kind = kDatString;
}

DatTok DatScanner::Next(DatToken& tok) {
  tok.text.clear();
  tok.integer = 0;
  tok.real = 0;
  SkipBlanks();
  // Taken after the blanks and before the token, so a string that spans lines reports the line it
  // starts on.
  tok.line = mLine;
  if (mPos >= mText.size()) return tok.kind = kDatEnd;

  char c = mText[mPos];
  DatTok numberKind = kDatEnd;
  size_t numberLength = MatchNumber(numberKind);
  size_t wordLength = MatchWord();
  constexpr std::string_view kNotAvailable = "not available";
  bool notAvailable = mText.substr(mPos, kNotAvailable.size()) == kNotAvailable;
  size_t longest =
      std::max({numberLength, wordLength, notAvailable ? kNotAvailable.size() : size_t{0}});
  // Raised before anything is consumed: 999 characters pass, 1000 do not. Strings are not measured
  // here and have no such limit on their bodies.
  if (longest >= kTokenBufferSize) throw DatScanFatal{"Token buffer overflow"};

  if (numberLength > 0 && numberLength == longest) return ReadNumber(tok, numberKind, longest);
  // The phrase has 13 characters and beats the word "not", which ends at the blank.
  if (notAvailable && longest == kNotAvailable.size()) {
    mPos += longest;
    tok.integer = kDatNotAvailable;
    return tok.kind = kDatNotAvailable;
  }
  if (wordLength > 0) return ReadWord(tok, wordLength);

  switch (c) {
    case '}':
      ++mPos;
      return tok.kind = kDatRBrace;
    case '{':
      ++mPos;
      return tok.kind = kDatLBrace;
    case '=':
      ++mPos;
      return tok.kind = kDatEquals;
    case ',':
      ++mPos;
      return tok.kind = kDatComma;
    case '"':
      return ReadQuoted(tok);
    case '@': {
      size_t n = 1;
      while (mPos + n < mText.size() && IsDatNodeChar(mText[mPos + n])) ++n;
      if (n == 1) break;
      // The count includes the at sign, so a node name has at most 998 characters.
      if (n >= kTokenBufferSize) throw DatScanFatal{"Token buffer overflow"};
      tok.text.assign(mText.substr(mPos + 1, n - 1));
      mPos += n;
      return tok.kind = kDatNode;
    }
    case '<': {
      size_t n = 1;
      while (mPos + n < mText.size() && IsDigit(mText[mPos + n])) ++n;
      if (n == 1 || mPos + n >= mText.size() || mText[mPos + n] != '>') break;
      if (n + 1 >= kTokenBufferSize) throw DatScanFatal{"Token buffer overflow"};
      return ReadCounted(tok, n + 1);
    }
    case '$': {
      // The end of the tree, when nothing but white space and comment lines follows it.
      size_t next = ++mPos;
      uint32_t line = mLine;
      SkipBlanks();
      if (mPos >= mText.size()) return tok.kind = kDatEnd;
      // Something follows, so only the "$" is consumed; without restoring the line, the line feeds
      // just skipped would be counted twice by the next call.
      mPos = next;
      mLine = line;
      return tok.kind = kDatErrorToken;
    }
    default:
      break;
  }
  // Consuming one character guarantees progress, so a stray character costs one error token and
  // cannot stall the scan.
  ++mPos;
  return tok.kind = kDatErrorToken;
}
