/*
 * Checks the helpers that sit between DOM nodes and plain values: escaping, number conversion,
 * node lookup, building, file access and pretty-printing. The text tests run tables of inputs
 * straight through the converters, and the node tests then read the same kinds of values out of
 * small parsed documents. Failures are covered in both forms the helpers use, a null document and
 * a thrown Exception that carries the call text, file, line and HRESULT. The file tests work in a
 * temporary directory of their own, and the pretty-print test replaces the document factory as its
 * last step.
 */
#include "vyr/tree/domhelpers.h"

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include <gtest/gtest.h>

namespace {

using namespace ZRLDOMHelpers;

// The trailing slash lets a test append a bare file name.
const std::string kData = std::string(KT_TEST_DATA_DIR) + "/xml/";
constexpr const char* kNs = "urn:test";

// Takes a view so that the length travels with the bytes. As a C string, the case that starts with
// a zero byte would arrive empty.
ZRString Z(std::string_view s) {
  return ZRString(s);
}

// The check is an EXPECT because ASSERT macros return without a value and so do not compile in a
// function that returns a Document.
Document Parse(const char* text) {
  Document doc = CreateDocument();
  EXPECT_TRUE(doc->LoadXml(text)) << text;
  return doc;
}

TEST(DomHelpersText, EscapeAndUnescapeRoundTrip) {
  // Newline, carriage return, tab and backslash get short escapes. Other control bytes and bytes
  // from 0x80 up become \x with two lower-case digits, so 0xE9 gives \xe9, while 0x7F stays as it
  // is. The strings are std::string because one case contains a zero byte and needs its explicit
  // length of 4.
  struct Case {
    std::string plain, escaped;
  } cases[] = {
      {"a\n\\\xE9", "a\\n\\\\\\xe9"},
      {"tab\there\rend", "tab\\there\\rend"},
      {"plain text ~\x7F", "plain text ~\x7F"},
      {std::string("\0\x1f\x80\xff", 4), "\\x00\\x1f\\x80\\xff"},
      {"", ""},
  };
  for (const Case& c : cases) {
    ZRString text = Z(c.plain);
    EscapeText(text);
    EXPECT_EQ(c.escaped, text.View());
    UnescapeText(text);
    EXPECT_EQ(c.plain, text.View());
  }
  ZRString unchanged("nothing to do");
  // The copy shares storage with the original, so SharesWith turns false as soon as EscapeText
  // writes a new buffer.
  const ZRString before = unchanged;
  EscapeText(unchanged);
  EXPECT_TRUE(unchanged.SharesWith(before)) << "a text without escapes is not copied";

  // Each of the 300 bytes grows to four characters, which makes 1200. The last eight, from offset
  // 1192, must be two whole escapes, so a result cut short or misaligned at the end shows up.
  ZRString controls = Z(std::string(300, '\x01'));
  EscapeText(controls);
  EXPECT_EQ(1200u, controls.Length());
  EXPECT_EQ("\\x01\\x01", controls.SubString(1192, 8).View());
}

TEST(DomHelpersText, UnescapeNeverReadsPastTheEnd) {
  // A malformed or unknown escape loses its backslash and keeps the rest, so \x4 gives x4, but a
  // lone backslash at the end stays. A doubled backslash is consumed as a pair, which is why the
  // x41 behind it remains text. \s reads as a space although EscapeText writes spaces unchanged.
  struct Case {
    std::string escaped, plain;
  } cases[] = {
      {"\\qz", "qz"},       {"\\s", " "},
      {"ab\\", "ab\\"},     {"\\x", "x"},
      {"\\x4", "x4"},       {"\\xg1", "xg1"},
      {"\\x41", "A"},       {"\\xE9", "\xE9"},
      {"\\\\x41", "\\x41"}, {"\\n\\r\\t", "\n\r\t"},
  };
  for (const Case& c : cases) {
    ZRString text = Z(c.escaped);
    UnescapeText(text);
    EXPECT_EQ(c.plain, text.View()) << c.escaped;
  }
}

TEST(DomHelpersText, NumbersReadAsA32BitLongWould) {
  // The first two conversions honour the 0x and 0 prefixes, while the decimal one stops at the x
  // and reads 010 as 10. Too large a magnitude saturates, but a negative number that fits 32 bits
  // wraps in the unsigned result: -4294967295 gives 1, and -4294967296 gives 4294967295. Parsing
  // ends at the first unusable character, so 09 is 0 in octal and 12abc is 12.
  struct Case {
    const char* text;
    uint32_t asUnsigned;
    int32_t asSigned;
    uint32_t asDecimal;
  } cases[] = {
      {"0x10", 16, 16, 0},
      {"010", 8, 8, 10},
      {"-1", 4294967295u, -1, 4294967295u},
      {"4294967295", 4294967295u, INT32_MAX, 4294967295u},
      {"4294967296", 4294967295u, INT32_MAX, 4294967295u},
      {"-4294967296", 4294967295u, INT32_MIN, 4294967295u},
      {"-4294967295", 1, INT32_MIN, 1},
      {"2147483648", 2147483648u, INT32_MAX, 2147483648u},
      {"-2147483648", 2147483648u, INT32_MIN, 2147483648u},
      {"99999999999999999999999", 4294967295u, INT32_MAX, 4294967295u},
      {"12abc", 12, 12, 12},
      {" \t+7", 7, 7, 7},
      {"0X1F", 31, 31, 0},
      {"0x", 0, 0, 0},
      {"09", 0, 0, 9},
      {"abc", 0, 0, 0},
      {"", 0, 0, 0},
      {"- 5", 0, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.asUnsigned, TextToUInt(c.text)) << c.text;
    EXPECT_EQ(c.asSigned, TextToInt(c.text)) << c.text;
    EXPECT_EQ(c.asDecimal, DecimalTextToUInt(c.text)) << c.text;
  }
}

TEST(DomHelpersText, DoublesUseTheCLocaleAndRoundTrip) {
  // A comma is accepted as the decimal point. Unlike the integer readers, this one rejects
  // trailing text altogether: 1.5kg gives 0, not 1.5, though surrounding blanks are allowed.
  struct Case {
    const char* text;
    double value;
  } cases[] = {
      {"1.5", 1.5}, {"1,5", 1.5}, {" -2e3 ", -2000}, {"+0.25", 0.25},
      {"abc", 0},   {"1.5kg", 0}, {"", 0},           {"1,5.2", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.value, TextToDouble(c.text)) << c.text;
  // The values include the smallest subnormal, 5e-324, and one third, which needs all its digits
  // to come back exactly.
  for (double v : {0.1, -1e300, 5e-324, 123456.789, 1.0 / 3, -0.0}) {
    const ZRString text = DoubleToText(v);
    EXPECT_EQ(v, TextToDouble(text.View())) << text;
    // -0.0 compares equal to 0.0, so a lost sign would pass the check above.
    EXPECT_EQ(std::signbit(v), std::signbit(TextToDouble(text.View()))) << text;
  }
  // Shows that the text is as short as the round trip allows; 17 fixed digits would print
  // 0.10000000000000001.
  EXPECT_EQ("0.1", DoubleToText(0.1));
  EXPECT_TRUE(std::isinf(TextToDouble(DoubleToText(HUGE_VAL).View())));
}

TEST(DomHelpersNodes, GettersReadElementsAndAttributes) {
  // The node getters follow the text converters: the attribute 0x10 reads as 16, -1 wraps to
  // 4294967295 when unsigned, and the padded 4294967296 saturates to the same number.
  Document doc = Parse("<r n='0x10' e=''><u>-1</u><empty/><d>2,5</d><s> 4294967296 </s></r>");
  const Node root = doc->Root();
  const Node u = SelectSingleNode(root, "u");
  EXPECT_EQ(16u, GetNodeTextUInt(root.Attribute("n")));
  EXPECT_EQ(4294967295u, GetNodeTextUInt(u));
  EXPECT_EQ(-1, GetNodeTextInt(u));
  EXPECT_EQ(2.5, GetNodeTextDouble(SelectSingleNode(root, "d")));
  EXPECT_EQ(4294967295u, GetNodeTextUInt(SelectSingleNode(root, "s")));
  EXPECT_EQ("-1", GetNodeText(u));
  const Node empty = SelectSingleNode(root, "empty");
  EXPECT_EQ("", GetNodeText(empty));
  // GetNodeText gives an empty text for an empty element, whereas the optional getter answers
  // null, for elements and attributes alike.
  EXPECT_EQ(nullptr, GetNodeTextOptional(empty));
  EXPECT_EQ(nullptr, GetNodeTextOptional(root.Attribute("e")));
  ASSERT_NE(nullptr, GetNodeTextOptional(u));
  EXPECT_EQ("-1", *GetNodeTextOptional(u));
  // A null node reads as zero, so the result of a failed lookup can be passed straight in.
  EXPECT_EQ(0u, GetNodeTextUInt(Node()));
}

TEST(DomHelpersNodes, SelectSingleNodeMatchesNamesAsWritten) {
  // Several elements share a name at different depths, and the ids tell which one was chosen. From
  // top, t:VYR looks at children and finds 5, while .//t:VYR finds the nested 2 first. A union
  // yields the first match in document order, not in pattern order: //inner | t:VYR gives 2
  // because that element precedes inner.
  Document doc = Parse(
      "<top xmlns:t='urn:t'><t:a id='1'><t:VYR id='2'/></t:a>"
      "<inner><XMLVYRTree id='3'/></inner><t:H id='4'/><t:VYR id='5'/></top>");
  const Node top = doc->Root();
  const Node a = top.FirstChildElement();
  struct Case {
    Node context;
    const char* pattern;
    const char* id;  // "" for none
  } cases[] = {
      {top, ".//XMLVYRTree", "3"},
      {top, "XMLVYRTree", ""},
      {top, "t:VYR", "5"},
      {top, ".//t:VYR", "2"},
      {a, "//t:H", "4"},
      {a, ".//t:H", ""},
      {top, "t:H | t:VYR", "4"},
      {top, "*", "1"},
      {top, "VYR", ""},
      {top, "", ""},
      {a, "//inner | t:VYR", "2"},
  };
  for (const Case& c : cases) {
    const Node found = SelectSingleNode(c.context, c.pattern);
    // No match is recorded as an empty id, the same value the table uses for none.
    EXPECT_EQ(std::string(c.id), found ? found.Attribute("id").Text() : "") << c.pattern;
  }
}

TEST(DomHelpersBuild, ElementsAttributesAndTheirFailures) {
  Document doc = CreateDocument();
  ASSERT_TRUE(doc);
  const Node root = AddElement(doc->DocumentNode(), *doc, "Tree", nullptr);
  // Declares the prefix on the root, where it covers the t: elements and attributes added below.
  SetAttribute(*doc, root, "xmlns:t", nullptr, ZRString(kNs));
  const Node minus = AddElementWithValue(root, *doc, "t:I", kNs, -5);
  const Node text = AddElementWithValue(root, *doc, "t:S", kNs, ZRString("caf\xE9"));
  SetAttribute(*doc, minus, "t:D", kNs, 0.1);
  SetAttribute(*doc, minus, "t:N", kNs, int32_t{-1});
  EXPECT_EQ("-5", GetNodeText(minus));
  EXPECT_EQ("caf\xE9", GetNodeText(text));
  EXPECT_EQ("0.1", GetNodeText(minus.Attribute("t:D")));
  EXPECT_EQ("-1", GetNodeText(minus.Attribute("t:N")));

  // The message is compared as a whole, so the call text, file name and line number given by the
  // helper are part of what this test fixes.
  try {
    AddElement(Node(), *doc, "t:X", kNs);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(
        "pNodeContext->appendChild(pNodeTmp, &pNewChild) failed, HRESULT is 0x80070057 file: "
        "domhelpers.cpp line: 119",
        e.Message());
    EXPECT_EQ(119, e.Line());
    EXPECT_EQ("domhelpers.cpp", e.File());
    EXPECT_EQ(Platform::kHrInvalidArg, e.HResult());
  }
  // An attribute node cannot carry attributes, so the call must throw.
  EXPECT_THROW(SetAttribute(*doc, minus.Attribute("t:D"), "a", nullptr, ZRString("1")), Exception);
  // HRESULTs fail when negative; 1 is a success code and must pass.
  EXPECT_NO_THROW(CheckHresult(1, "f.cpp", 1, "call"));
  EXPECT_EQ("call failed, HRESULT is 0x8007000E file: f.cpp line: 12",
            FormatFailure(Platform::kHrOutOfMemory, "call", "f.cpp", 12));
}

class DomHelpersFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep test processes that run at the same time out of each
    // other's files.
    mDir = std::filesystem::temp_directory_path() /
           ("domhelpers_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(mDir);
  }
  void TearDown() override { std::filesystem::remove_all(mDir); }
  ZRString Path(const char* name) const { return ZRString((mDir / name).string().c_str()); }

  std::filesystem::path mDir;
};

TEST_F(DomHelpersFiles, LoadGivesNullWithTheReasonForBadFiles) {
  { std::ofstream(Path("bad.xml").Str()) << "<a>\n  <b>\n</a>"; }
  Platform::XmlParseError why;
  // The temporary stream above is destroyed at the end of its statement, so the file is flushed
  // and closed before it is loaded.
  EXPECT_EQ(nullptr, LoadDocument(Path("bad.xml"), &why));
  EXPECT_EQ(3, why.line);
  EXPECT_FALSE(why.message.empty());
  EXPECT_EQ(nullptr, LoadDocument(Path("absent.xml")));

  { std::ofstream(Path("good.xml").Str()) << "<a>1</a>"; }
  Document doc = LoadDocument(Path("good.xml"), &why);
  ASSERT_TRUE(doc);
  // The same object still held the message for bad.xml, so an empty text shows that a successful
  // load clears it.
  EXPECT_TRUE(why.message.empty());
  ASSERT_TRUE(SaveDocument(*doc, Path("copy.xml")));
  EXPECT_EQ("1", GetNodeText(LoadDocument(Path("copy.xml"))->Root()));
}

TEST(DomHelpersPrettyPrint, AppliesTheStylesheetOrKeepsTheDocument) {
  Document doc = Parse("<r><a><b>t</b></a></r>");
  // Starts at a value that neither check below accepts, which proves that each call writes its own
  // result.
  Platform::HRESULT hr = 1;
  Document same = PrettyPrintWith(doc, ZRString((kData + "absent.xsl").c_str()), &hr);
  EXPECT_EQ(doc, same);
  EXPECT_LT(hr, 0);
  Document pretty =
      PrettyPrintWith(doc, ZRString((kData + "diagram_pretty_formatting.xsl").c_str()), &hr);
  EXPECT_NE(doc, pretty);
  EXPECT_EQ(0, hr);
  // The added indentation becomes part of the text: two blanks before a, four before b with its t,
  // and two again before the end of a.
  EXPECT_EQ("\n  \n    t\n  \n", GetNodeText(pretty->Root()));
  // No stylesheet directory is configured here: the document stays as built.
  EXPECT_EQ(doc, PrettyPrint(doc));

  // Comes after the calls that need real documents, because from here on creating one fails.
  Platform::ScopedComponentOverride noDocuments(
      Platform::kXmlDocumentProgId, []() -> Platform::ComponentPtr {
        throw Platform::ComError(Platform::kHrInvalidClassString);
      });
  EXPECT_EQ(nullptr, CreateDocument());
  try {
    // A missing stylesheet file is reported through the HRESULT, but failing to create the
    // document that would hold it throws.
    PrettyPrintWith(doc, ZRString("x.xsl"));
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ("pxsl.CoCreateInstance(get_current_DOM())", e.Call());
    EXPECT_EQ(354, e.Line());
    EXPECT_EQ(Platform::kHrInvalidClassString, e.HResult());
  }
}

}  // namespace
