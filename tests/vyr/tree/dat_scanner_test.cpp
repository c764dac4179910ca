/*
 * Runs DatScanner over short texts and compares its tokens with expected ones. A test builds a
 * scanner on a text and calls Next, which fills a DatToken and returns its kind, until the wanted
 * token or kDatEnd. Bad input comes back as kDatErrorToken and scanning goes on behind it, while a
 * token too long for the buffer throws DatScanFatal.
 */
#include "vyr/tree/dat_scanner.h"
#include "vyr/tree/dat_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// The closing kDatEnd is part of the result. The size check stops the loop at 65 tokens, so a
// scanner that no longer moves forward fails its test instead of hanging it.
std::vector<DatToken> ScanAll(std::string_view text) {
  DatScanner scanner(text);
  std::vector<DatToken> out;
  for (;;) {
    DatToken tok;
    DatTok k = scanner.Next(tok);
    out.push_back(tok);
    if (k == kDatEnd || out.size() > 64) break;
  }
  return out;
}

// One token and its value per row: every number form, longest match and pattern priority.
TEST(DatScanner, SingleTokens) {
  // Fields that a kind doesn't use are expected as zero or empty. A leading zero means octal
  // behind a minus sign: 012 is 12, but -012 is -(1*8+2) = -10. The length in <010> is octal as
  // well, eight bytes, and <09> is an error. Keywords carry their own kind as integer, class names
  // a class id. Quoted text keeps its backslashes.
  struct Case {
    const char* text;
    DatTok kind;
    int64_t integer;
    double real;
    const char* str;
  } cases[] = {
      {"0x1A", kDatInteger, 26, 0, ""},
      {"0xffffffff", kDatInteger, 0xffffffffLL, 0, ""},
      {"012", kDatInteger, 12, 0, ""},
      {"+7", kDatInteger, 7, 0, ""},
      {"-012", kDatInteger, -10, 0, ""},
      {"-0", kDatInteger, 0, 0, ""},
      {"-12", kDatInteger, -12, 0, ""},
      {"-2147483648", kDatInteger, INT32_MIN, 0, ""},
      {"9223372036854775807", kDatInteger, INT64_MAX, 0, ""},
      {"9223372036854775808", kDatErrorToken, 0, 0, ""},
      {"0x10000000000000000", kDatErrorToken, 0, 0, ""},
      {"1e3", kDatFloat, 0, 1000.0, ""},
      {"-2.5E-1", kDatFloat, 0, -0.25, ""},
      {"+.5", kDatFloat, 0, 0.5, ""},
      {"5.", kDatFloat, 0, 5.0, ""},
      {"5.e2", kDatFloat, 0, 500.0, ""},
      {"0.1", kDatFloat, 0, 0.1, ""},
      {"1e999", kDatErrorToken, 0, 0, ""},
      {"+INF", kDatFloat, 0, HUGE_VAL, ""},
      {"-INF", kDatFloat, 0, -HUGE_VAL, ""},
      {"}", kDatRBrace, 0, 0, ""},
      {"{", kDatLBrace, 0, 0, ""},
      {"=", kDatEquals, 0, 0, ""},
      {",", kDatComma, 0, 0, ""},
      {"not available", kDatNotAvailable, kDatNotAvailable, 0, ""},
      {"saved_as_Module", kDatSavedAsModule, kDatSavedAsModule, 0, ""},
      {"ProfileLabels", kDatProfileLabels, kDatProfileLabels, 0, ""},
      {"profile_labels", kDatProfileLabels, kDatProfileLabels, 0, ""},
      {"(f)", kDatMarkF, kDatMarkF, 0, ""},
      {"Boolean_Register", kDatClassName, 21, 0, ""},
      {"BooleanVariable_Register", kDatClassName, 21, 0, ""},
      {"boolean_register", kDatErrorToken, 0, 0, ""},
      {"Manager_read_collective_state", kDatMethodName, 1505, 0, ""},
      {"Revision", kDatErrorToken, 0, 0, ""},
      {"@site.dev-1_a", kDatNode, 0, 0, "site.dev-1_a"},
      {"\"a b\"", kDatString, 0, 0, "a b"},
      {"\"a\\\"b\"", kDatString, 0, 0, "a\\\"b"},
      {"\"open", kDatString, 0, 0, "open"},
      {"\"\xff\"", kDatString, 0, 0, "\xff"},
      {"<3>a\"}", kDatString, 0, 0, "a\"}"},
      {"<010>12345678", kDatString, 0, 0, "12345678"},
      {"<0>", kDatString, 0, 0, ""},
      // The XML tree form holds no control byte but tab, line feed and carriage return.
      {"\"a\x18\"", kDatErrorToken, 0, 0, ""},
      {"\"a\x7\"", kDatErrorToken, 0, 0, ""},
      {"<2>a\x1f", kDatErrorToken, 0, 0, ""},
      {"\"a\tb\r\nc\x7f\"", kDatString, 0, 0, "a\tb\r\nc\x7f"},
      {"<3>\t\r\n", kDatString, 0, 0, "\t\r\n"},
      {"<09>123456789", kDatErrorToken, 0, 0, ""},
      {"<5>abc", kDatErrorToken, 0, 0, ""},
      {"<99999999999999999999>", kDatErrorToken, 0, 0, ""},
      {"<3", kDatErrorToken, 0, 0, ""},
      {"#", kDatEnd, 0, 0, ""},
      {"?", kDatErrorToken, 0, 0, ""},
      {"", kDatEnd, 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    DatScanner scanner(c.text);
    DatToken tok;
    EXPECT_EQ(scanner.Next(tok), c.kind);
    EXPECT_EQ(tok.integer, c.integer);
    EXPECT_EQ(tok.real, c.real);
    EXPECT_EQ(tok.text, c.str);
  }
}

// The scanner reads a node name of exactly the characters that the writer writes in one.
TEST(DatScanner, NodeNamesHoldWhatTheWriterWrites) {
  // The letter a gives a valid name whatever follows, so a refused character just ends it and the
  // text stays "a". Comparing two booleans checks acceptance and refusal alike.
  for (int c = 1; c < 256; ++c) {
    const char ch = static_cast<char>(c);
    SCOPED_TRACE(c);
    const std::string text = std::string("@a") + ch;
    DatScanner scanner(text);
    DatToken tok;
    ASSERT_EQ(scanner.Next(tok), kDatNode);
    EXPECT_EQ(tok.text == std::string("a") + ch, IsDatNodeChar(ch));
  }
  // The loop would also pass if scanner and writer both took parentheses, so their refusal is
  // fixed here.
  EXPECT_FALSE(IsDatNodeChar('('));
  EXPECT_FALSE(IsDatNodeChar(')'));
}

// Sequences: where one token ends and the next begins.
TEST(DatScanner, TokenSequences) {
  // Views get an explicit length where the text holds a zero byte, and split literals keep a
  // following digit out of the escape before it. A # behind other text on its line is an error
  // token, not a comment. A counted string takes raw bytes: in <3>a\"b they are a, backslash and
  // quote, so b is left over.
  struct Case {
    std::string_view text;
    std::vector<DatTok> kinds;
  } cases[] = {
      {"1a", {kDatInteger, kDatErrorToken, kDatEnd}},
      {"0x", {kDatInteger, kDatErrorToken, kDatEnd}},
      {"0X1A", {kDatInteger, kDatErrorToken, kDatInteger, kDatErrorToken, kDatEnd}},
      {"(f)5.", {kDatMarkF, kDatFloat, kDatEnd}},
      {"not  available", {kDatErrorToken, kDatErrorToken, kDatEnd}},
      {"not availablex", {kDatNotAvailable, kDatErrorToken, kDatEnd}},
      {"<3>a\\\"b", {kDatString, kDatErrorToken, kDatEnd}},
      {"\"a\\\" b\" c\"", {kDatString, kDatErrorToken, kDatString, kDatEnd}},
      {"1 # x\n2", {kDatInteger, kDatErrorToken, kDatErrorToken, kDatInteger, kDatEnd}},
      {"# c\n#d\n  1", {kDatInteger, kDatEnd}},
      {"1\n# last line without a line feed", {kDatInteger, kDatEnd}},
      {"1 $ \n# c\n", {kDatInteger, kDatEnd}},
      {"1 $ 2", {kDatInteger, kDatErrorToken, kDatInteger, kDatEnd}},
      {std::string_view("1\0"
                        "2",
                        3),
       {kDatInteger, kDatErrorToken, kDatInteger, kDatEnd}},
      {"\xff"
       "1",
       {kDatErrorToken, kDatInteger, kDatEnd}},
      {std::string_view("\"a\0b\" 1", 7), {kDatErrorToken, kDatInteger, kDatEnd}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<DatTok> kinds;
    for (const DatToken& t : ScanAll(c.text)) kinds.push_back(t.kind);
    EXPECT_EQ(kinds, c.kinds);
  }
}

TEST(DatScanner, NaNKeepsItsSign) {
  for (const char* text : {"+NAN", "-NAN"}) {
    DatScanner scanner(text);
    DatToken tok;
    ASSERT_EQ(scanner.Next(tok), kDatFloat);
    // NaN is unequal to itself, so a row in the table of single tokens could not check it.
    EXPECT_TRUE(std::isnan(tok.real));
    EXPECT_EQ(std::signbit(tok.real), text[0] == '-');
  }
}

// A token's line is the line it begins on; line feeds inside strings count.
TEST(DatScanner, LineNumbers) {
  std::string text = "1\n\"a\nb\nc\" 2\n<3>x\ny 3\n# note\n\n4";
  std::vector<DatToken> toks = ScanAll(text);
  ASSERT_EQ(toks.size(), 7u);
  std::vector<uint32_t> lines;
  for (const DatToken& t : toks) lines.push_back(t.line);
  EXPECT_EQ(lines, (std::vector<uint32_t>{1, 2, 4, 5, 6, 9, 9}));
  // Line() tells how far the scanner has read: after the string it is 4, though that token's own
  // line is 2.
  DatScanner scanner(text);
  DatToken tok;
  scanner.Next(tok);
  scanner.Next(tok);
  EXPECT_EQ(scanner.Line(), 4u);
}

// Identifiers and numbers stop at the token buffer; white space, comments and string bodies do not.
TEST(DatScanner, TokenBufferLimit) {
  // A token of 999 characters still fits and one of 1000 throws. The rows with 5000 characters
  // would throw too if their text went through the same buffer.
  struct Case {
    std::string text;
    bool overflows;
  } cases[] = {
      {std::string(999, 'a'), false},
      {std::string(1000, 'a'), true},
      {std::string(999, '1'), false},
      {std::string(1000, '1'), true},
      {std::string(5000, ' ') + "1", false},
      {"#" + std::string(5000, 'x') + "\n1", false},
      {"\"" + std::string(5000, 'x') + "\"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.size());
    DatScanner scanner(c.text);
    DatToken tok;
    if (c.overflows) {
      EXPECT_THROW(scanner.Next(tok), DatScanFatal);
    } else {
      EXPECT_NE(scanner.Next(tok), kDatEnd);
      EXPECT_EQ(scanner.Next(tok), kDatEnd);
    }
  }
}

TEST(DatScanner, KeywordTable) {
  DatTok t;
  EXPECT_TRUE(LookupDatKeyword("alarm_rollover", t));
  EXPECT_EQ(t, kDatAlarmRollover);
  EXPECT_FALSE(LookupDatKeyword("Alarm_rollover", t));
  // Two spellings scan as kDatProfileLabels, and this is the one given back as text. A kind
  // without a fixed spelling gives null.
  EXPECT_STREQ(DatKeywordText(kDatProfileLabels), "profile_labels");
  EXPECT_EQ(DatKeywordText(kDatInteger), nullptr);
}

}  // namespace
