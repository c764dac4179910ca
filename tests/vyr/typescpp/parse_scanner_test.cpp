/*
 * Feeds short texts to DUQTextScanner and checks the kind and value of the tokens that come back,
 * along with the line count and the size limit. The first two tests walk tables through ScanAll,
 * which gathers the tokens of a text up to the one that ends it. Two more generate texts from a
 * fixed seed and hold two readings of a number against each other: bare digits against the same
 * digits after a plus sign, and DUQLoneUnsigned against the scanner. The last two step through
 * Next by hand, because line numbers and repeated overflow depend on the order of calls.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "vyr/typescpp/duqparse_scan.h"

namespace {

// The ending token is kept, so a text of one token gives two entries. Overflow has to stop the
// loop as well as End, because the scanner goes on returning it and End would not come. The size
// test breaks off at 65 tokens should neither arrive.
std::vector<DUQToken> ScanAll(const std::string& text) {
  DUQTextScanner scanner(text.data(), text.size());
  std::vector<DUQToken> out;
  for (;;) {
    // Declared inside the loop so that a field Next leaves alone cannot carry a value over from
    // the token before.
    DUQToken tok;
    DUQTok k = scanner.Next(tok);
    out.push_back(tok);
    if (k == DUQTok::End || k == DUQTok::Overflow || out.size() > 64) break;
  }
  return out;
}

// One token and its value per row: longest match, list-order priority, values.
TEST(ParseScanner, SingleTokens) {
  struct Case {
    const char* text;
    DUQTok kind;
    // Used by unsigned, character and node handle rows. '\xE9' must give 233, so the byte may not
    // be sign-extended on the way.
    uint32_t u;
    // Looked at for negative literals only; values below the range stop at INT32_MIN.
    int32_t s;
    // For the F suffix the row holds 0.1f widened to double, which differs from 0.1: the scanner
    // has to round to single precision first.
    double d;
    // Compared in every row, so a token whose kind carries no text must leave its text empty.
    const char* str;
  } cases[] = {
      {"5", DUQTok::UnsignedLit, 5, 0, 0, ""},
      {"+5", DUQTok::UnsignedLit, 5, 0, 0, ""},
      {"5uL", DUQTok::UnsignedLit, 5, 0, 0, ""},
      {"0x1F", DUQTok::UnsignedLit, 31, 0, 0, ""},
      {"0X1fu", DUQTok::UnsignedLit, 31, 0, 0, ""},
      {"017", DUQTok::UnsignedLit, 15, 0, 0, ""},
      {"+010", DUQTok::UnsignedLit, 8, 0, 0, ""},
      {"4294967295", DUQTok::UnsignedLit, 4294967295u, 0, 0, ""},
      {"0xFFFFFFFF", DUQTok::UnsignedLit, 0xFFFFFFFFu, 0, 0, ""},
      {"2147483648", DUQTok::UnsignedLit, 2147483648u, 0, 0, ""},
      {"99999999999", DUQTok::UnsignedLit, 0xFFFFFFFFu, 0, 0, ""},
      {"12345678901234567890123u", DUQTok::UnsignedLit, 0xFFFFFFFFu, 0, 0, ""},
      {"000000000000000000000000017", DUQTok::UnsignedLit, 15, 0, 0, ""},
      {"-5", DUQTok::NegativeLit, 0, -5, 0, ""},
      {"-5L", DUQTok::NegativeLit, 0, -5, 0, ""},
      {"-2147483648", DUQTok::NegativeLit, 0, INT32_MIN, 0, ""},
      {"-99999999999", DUQTok::NegativeLit, 0, INT32_MIN, 0, ""},
      {"1.5", DUQTok::Float64Lit, 0, 0, 1.5, ""},
      {"-1.5", DUQTok::Float64Lit, 0, 0, -1.5, ""},
      {"+.5", DUQTok::Float64Lit, 0, 0, 0.5, ""},
      {"5.", DUQTok::Float64Lit, 0, 0, 5.0, ""},
      {"1e3", DUQTok::Float64Lit, 0, 0, 1000.0, ""},
      {"2.5E-1", DUQTok::Float64Lit, 0, 0, 0.25, ""},
      {"0.1F", DUQTok::Float32Lit, 0, 0, static_cast<double>(0.1f), ""},
      {"1.5L", DUQTok::Float80Lit, 0, 0, 1.5, ""},
      {"+INF", DUQTok::Float64Lit, 0, 0, HUGE_VAL, ""},
      {"-INFf", DUQTok::Float32Lit, 0, 0, -HUGE_VAL, ""},
      {"+INFL", DUQTok::Float80Lit, 0, 0, HUGE_VAL, ""},
      {"0x1f@site.dev_1", DUQTok::NodeHandleLit, 31, 0, 0, "site.dev_1"},
      {"'A'", DUQTok::CharLit, 65, 0, 0, ""},
      {"'\\n'", DUQTok::CharLit, 10, 0, 0, ""},
      {"'\\t'", DUQTok::CharLit, 9, 0, 0, ""},
      {"'\\\\'", DUQTok::CharLit, 92, 0, 0, ""},
      {"'\\''", DUQTok::CharLit, 39, 0, 0, ""},
      {"'\\q'", DUQTok::CharLit, 92, 0, 0, ""},
      {"'''", DUQTok::CharLit, 39, 0, 0, ""},
      {"'\xE9'", DUQTok::CharLit, 0xE9, 0, 0, ""},
      {"L'x'", DUQTok::WideCharLit, 120, 0, 0, ""},
      {"\"ab c\"", DUQTok::StringLit, 0, 0, 0, "ab c"},
      {"\"a\\\"b\\\\c\\n\"", DUQTok::StringLit, 0, 0, 0, "a\"b\\c\\n"},
      {"\"\"", DUQTok::StringLit, 0, 0, 0, ""},
      {"AlarmType", DUQTok::KwAlarmType, 0, 0, 0, ""},
      {"uint8", DUQTok::KwUint8, 0, 0, 0, ""},
      {"Char08Array", DUQTok::KwChar08Array, 0, 0, 0, ""},
      {"DUQTypeContainer", DUQTok::KwDUQTypeContainer, 0, 0, 0, ""},
      {"alarmtype", DUQTok::Identifier, 0, 0, 0, "alarmtype"},
      {"AlarmTypes", DUQTok::Identifier, 0, 0, 0, "AlarmTypes"},
      {"VYR_read_class", DUQTok::Identifier, 0, 0, 0, "VYR_read_class"},
      {"site.dev", DUQTok::DottedName, 0, 0, 0, "site.dev"},
      {"void.x", DUQTok::DottedName, 0, 0, 0, "void.x"},
      {"=", DUQTok::Equals, 0, 0, 0, ""},
      {")", DUQTok::RParen, 0, 0, 0, ""},
  };
  for (const Case& c : cases) {
    std::vector<DUQToken> toks = ScanAll(c.text);
    // One token and End. This must be an ASSERT, since toks[1] is read below.
    ASSERT_EQ(toks.size(), 2u) << c.text;
    const DUQToken& t = toks[0];
    EXPECT_EQ(t.kind, c.kind) << c.text;
    EXPECT_EQ(toks[1].kind, DUQTok::End) << c.text;
    if (c.kind == DUQTok::NegativeLit) {
      EXPECT_EQ(t.s, c.s) << c.text;
    }
    if (c.kind == DUQTok::Float32Lit || c.kind == DUQTok::Float64Lit ||
        c.kind == DUQTok::Float80Lit) {
      EXPECT_EQ(t.d, c.d) << c.text;
    }
    if (c.kind == DUQTok::UnsignedLit || c.kind == DUQTok::CharLit ||
        c.kind == DUQTok::WideCharLit || c.kind == DUQTok::NodeHandleLit) {
      EXPECT_EQ(t.u, c.u) << c.text;
    }
    EXPECT_EQ(t.text, c.str) << c.text;
  }
}

// How runs of characters split into tokens.
TEST(ParseScanner, TokenSequences) {
  // The rows show where a match falls back. "0x1f@dev" is no node handle, as the name after @ has
  // no dot, so the number, the @ and the word come out separately. "08" cannot be octal: the 0 is
  // refused alone and 8 is read afresh, yet "08.5" is a valid float. "int8x" splits after the
  // keyword, whereas "truefalse" stays one identifier because the longer match wins.
  struct Case {
    const char* text;
    std::vector<DUQTok> kinds;
  } cases[] = {
      {"int8x", {DUQTok::KwInt8, DUQTok::Identifier}},
      {"5e", {DUQTok::UnsignedLit, DUQTok::Identifier}},
      {"1e5u", {DUQTok::Float64Lit, DUQTok::Identifier}},
      {"0x1f@dev", {DUQTok::UnsignedLit, DUQTok::Invalid, DUQTok::Identifier}},
      {"- 5", {DUQTok::Invalid, DUQTok::UnsignedLit}},
      {"-0x5", {DUQTok::Invalid, DUQTok::UnsignedLit}},
      {"08", {DUQTok::Invalid, DUQTok::UnsignedLit}},
      {"+019u", {DUQTok::Invalid, DUQTok::Invalid, DUQTok::UnsignedLit}},
      {"08.5 0 00", {DUQTok::Float64Lit, DUQTok::UnsignedLit, DUQTok::UnsignedLit}},
      {"/ @", {DUQTok::Invalid, DUQTok::Invalid}},
      {"\"open", {DUQTok::Invalid, DUQTok::Identifier}},
      {"{\r\n}\v\f(", {DUQTok::LBrace, DUQTok::RBrace, DUQTok::LParen}},
      {"1.5.5", {DUQTok::Float64Lit, DUQTok::Float64Lit}},
      {"(uint32)-1", {DUQTok::LParen, DUQTok::KwUint32, DUQTok::RParen, DUQTok::NegativeLit}},
      {"12abc 5ul5",
       {DUQTok::UnsignedLit, DUQTok::Identifier, DUQTok::UnsignedLit, DUQTok::UnsignedLit}},
      {"0x 0@a.b",
       {DUQTok::UnsignedLit, DUQTok::Identifier, DUQTok::UnsignedLit, DUQTok::Invalid,
        DUQTok::DottedName}},
      {"1u}2u{", {DUQTok::UnsignedLit, DUQTok::RBrace, DUQTok::UnsignedLit, DUQTok::LBrace}},
      {"truefalse true5", {DUQTok::Identifier, DUQTok::KwTrue, DUQTok::UnsignedLit}},
      {"Float32ArrayX uint32x",
       {DUQTok::KwFloat32Array, DUQTok::Identifier, DUQTok::KwUint32, DUQTok::Identifier}},
  };
  for (const Case& c : cases) {
    std::vector<DUQToken> toks = ScanAll(c.text);
    std::vector<DUQTok> kinds;
    for (const DUQToken& t : toks) {
      // End is dropped, so the rows list only what comes before it. An Overflow would stay in and
      // fail the row.
      if (t.kind != DUQTok::End) kinds.push_back(t.kind);
    }
    EXPECT_EQ(kinds, c.kinds) << c.text;
  }
}

// A number that starts with a digit is read in one pass unless it may be of another form; with
// a plus sign in front the general matcher reads the same digits. Both must agree on the token,
// its value and its length, for every mix of digits, suffixes and what may follow them.
TEST(ParseScanner, DigitsReadAloneAgreeWithTheSignedForm) {
  const char alphabet[] = "0012789uUlLeE.fF a}-";
  uint32_t state = 12345;
  // Unsigned arithmetic wraps, which is well defined, and the fixed seed makes a failing text come
  // up again on every run.
  const auto next = [&state] { return state = state * 1103515245u + 12345u; };
  for (int round = 0; round < 20000; ++round) {
    std::string text(1, static_cast<char>('0' + next() % 10));
    for (uint32_t n = next() % 12; n > 0; --n)
      text += alphabet[(next() >> 8) % (sizeof alphabet - 1)];
    // Puts up to eleven nines behind the first digit, so that values beyond 4294967295 occur: 1
    // followed by ten nines is already too large.
    if (round % 7 == 0) text.insert(1, std::string(next() % 12, '9'));
    const std::string signed_ = "+" + text;
    DUQTextScanner alone(text.data(), text.size());
    DUQTextScanner general(signed_.data(), signed_.size());
    DUQToken a, g;
    alone.Next(a);
    general.Next(g);
    ASSERT_EQ(a.kind, g.kind) << text;
    if (a.kind == DUQTok::Invalid) continue;  // one character refused: the sign or the digit
    DUQToken restA, restG;
    alone.Next(restA);
    general.Next(restG);
    ASSERT_EQ(restA.kind, restG.kind) << text;  // both ended at the same place
    if (a.kind == DUQTok::UnsignedLit) {
      ASSERT_EQ(a.u, g.u) << text;
    } else {
      // The alphabet has neither x nor @, so a token that is neither Invalid nor unsigned here is
      // one of the float kinds.
      ASSERT_EQ(a.d, g.d) << text;
    }
  }
}

// The reading of a lone number (up to its NUL, nine digits unchecked) agrees with the scanner: a
// text it takes is one unsigned literal and the end, of the same value; a text of one decimal
// literal between blanks it always takes. Texts of every length up to 24, so that numbers of
// fewer, nine and more digits all occur.
TEST(ParseScanner, LoneUnsignedAgreesWithTheScanner) {
  const char alphabet[] = " \t\n0123456789999uUlL.e+a";
  uint32_t state = 4242;
  const auto next = [&state] { return state = state * 1103515245u + 12345u; };
  for (int round = 0; round < 40000; ++round) {
    std::string text;
    const uint32_t length = (next() >> 8) % 25;
    const bool plain = round % 2 == 0;  // blanks, a number and suffixes, blanks
    if (plain) {
      for (uint32_t n = (next() >> 8) % 4; n > 0; --n) text += " \t\n"[(next() >> 8) % 3];
      // The first digit is never 0, which would make the number octal and could make it invalid.
      // It is added whatever the length, so a plain text has at least one digit.
      text += static_cast<char>('1' + (next() >> 8) % 9);
      while (text.size() < length) text += static_cast<char>('0' + (next() >> 8) % 10);
      if (next() & 0x100) text += "uL";
      if (next() & 0x100) text += "\n\t";
    } else {
      while (text.size() < length) text += alphabet[(next() >> 8) % (sizeof alphabet - 1)];
    }
    if (round % 5 == 0) text += '\0' + std::string("7");  // the text ends at its NUL
    uint32_t value = 0;
    // DUQLoneUnsigned is given no length and relies on the terminator from c_str(), while ScanAll
    // gets the full size and must stop at an embedded NUL by itself.
    const bool lone = DUQLoneUnsigned(text.c_str(), value);
    const std::vector<DUQToken> tokens = ScanAll(text);
    const bool scannedLone = tokens.size() == 2 && tokens[0].kind == DUQTok::UnsignedLit &&
                             tokens[1].kind == DUQTok::End;
    // The check runs one way. For a mixed text DUQLoneUnsigned may decline what the scanner would
    // accept, as it does with 0x1F below; it may not accept more.
    if (lone) {
      ASSERT_TRUE(scannedLone) << text;
      ASSERT_EQ(tokens[0].u, value) << text;
    }
    if (plain) {
      ASSERT_TRUE(lone) << text;
    }
  }
  uint32_t v = 0;
  EXPECT_TRUE(DUQLoneUnsigned("\n\t017u", v));  // octal
  EXPECT_EQ(15u, v);
  EXPECT_FALSE(DUQLoneUnsigned("\n\t08u", v));
  EXPECT_FALSE(DUQLoneUnsigned("\n\t0x1F", v));  // for the parser's hexadecimal reading
  EXPECT_TRUE(DUQLoneUnsigned("  99999999999u", v));
  EXPECT_EQ(0xFFFFFFFFu, v);  // saturated
}

TEST(ParseScanner, TextEndsAtNulAndLinesAreCounted) {
  std::string text("5\n\n\"a\nb\" x");
  // Appended separately, because building a string from a literal stops at the first NUL.
  text += '\0';
  text += "6";
  DUQTextScanner s(text.data(), text.size());
  DUQToken tok;
  EXPECT_EQ(s.Next(tok), DUQTok::UnsignedLit);
  EXPECT_EQ(s.Line(), 1u);
  EXPECT_EQ(s.Next(tok), DUQTok::StringLit);
  EXPECT_EQ(tok.text, "a\nb");
  EXPECT_EQ(s.Next(tok), DUQTok::Identifier);
  EXPECT_EQ(s.Line(), 4u);
  EXPECT_EQ(s.Next(tok), DUQTok::End);
}

TEST(ParseScanner, TokenBufferLimit) {
  std::string fits(DUQTextScanner::kTokenBufferSize, '7');
  std::string over(DUQTextScanner::kTokenBufferSize + 1, 'a');
  DUQToken tok;
  DUQTextScanner a(fits.data(), fits.size());
  EXPECT_EQ(a.Next(tok), DUQTok::UnsignedLit);
  EXPECT_EQ(tok.u, 0xFFFFFFFFu);
  DUQTextScanner b(over.data(), over.size());
  EXPECT_EQ(b.Next(tok), DUQTok::Overflow);
  // The second call shows that overflow is lasting: the scanner does not skip the long token and
  // carry on.
  EXPECT_EQ(b.Next(tok), DUQTok::Overflow);
  // A string's limit counts the characters it holds: escaped quotes count once.
  const size_t most = DUQTextScanner::kTokenBufferSize - 2;
  std::string quotes = "\"";
  for (size_t i = 0; i < most; ++i) quotes += "\\\"";
  quotes += '"';
  DUQTextScanner c(quotes.data(), quotes.size());
  EXPECT_EQ(c.Next(tok), DUQTok::StringLit);
  EXPECT_EQ(tok.text, std::string(most, '"'));
  // Goes in just after the opening quote and makes the content one character too long.
  quotes.insert(1, "x");
  DUQTextScanner d(quotes.data(), quotes.size());
  EXPECT_EQ(d.Next(tok), DUQTok::Overflow);
}

}  // namespace
