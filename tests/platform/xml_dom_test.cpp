/*
 * Exercises an XML wrapper: parsing, refusal of entities, Windows-1252 text, building, walking,
 * saving, transforming and creation. The usual path is that LoadXml or Load fills a
 * Platform::XmlDocument, the nodes under Root are queried, and ToXml or Save writes it out, often
 * for a second document to read back. A failed load returns false and leaves its reason in
 * LastError, while the calls that build nodes and the transform report a numeric result. Tests
 * that write files use the XmlDomFiles fixture, so their files go when the test ends.
 */
#include "platform/xml_dom.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/xml_transform.h"

namespace {

namespace fs = std::filesystem;

// The trailing slash lets tests append a bare file name.
const std::string kData = std::string(KT_TEST_DATA_DIR) + "/xml/";
constexpr const char* kNs = "urn:test";

// A folder of its own per test, removed at the end.
class XmlDomFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id separates test programs running at the same time, and the test name separates
    // tests of one run. Tests that count the entries of the folder depend on nobody else writing
    // there.
    mDir = fs::temp_directory_path() /
           ("xml_dom_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(mDir);
  }
  void TearDown() override { fs::remove_all(mDir); }
  std::string Path(const char* name) const { return (mDir / name).string(); }

  fs::path mDir;
};

TEST(XmlDom, MalformedDocumentsFailWithTheParsersReason) {
  struct Case {
    const char* text;
    int32_t line;  // 0: any
  } cases[] = {
      {"<a>\n<b></a>", 2},
      {"", 0},
      {"<a>", 1},
      {"<a/><b/>", 1},
      {"<t:a/>", 1},  // prefix without a declaration
      {"<a x='1' x='2'/>", 1},
      {"<a>\x01</a>", 1},
  };
  for (const Case& c : cases) {
    Platform::XmlDocument doc;
    // Gives the document something to lose, so the last check of the loop can show that a failed
    // load does not clear or half replace it.
    ASSERT_TRUE(doc.LoadXml("<keep/>"));
    EXPECT_FALSE(doc.LoadXml(c.text)) << c.text;
    EXPECT_FALSE(doc.LastError().message.empty()) << c.text;
    // Empty input has no line worth pinning down, so only its message is checked.
    if (c.line) {
      EXPECT_EQ(c.line, doc.LastError().line) << c.text;
    }
    EXPECT_TRUE(doc.Root().NameIs("keep")) << "the previous content stays";
  }
  Platform::XmlDocument doc;
  EXPECT_FALSE(doc.Load(kData + "no_such_file.xml"));
  EXPECT_NE(std::string::npos, doc.LastError().message.find("no_such_file.xml"));
  EXPECT_EQ("bad (line 3, column 4)", Platform::XmlParseErrorText({"bad", 3, 4}));
}

TEST(XmlDom, ExternalEntitiesAndDtdsAreNeverRead) {
  Platform::XmlDocument doc;
  ASSERT_TRUE(doc.Load(kData + "external_dtd.xml")) << doc.LastError().message;
  // Both views are searched, because text left out of Text could still turn up in the serialized
  // form.
  EXPECT_EQ(std::string::npos, doc.Root().Text().find("TOP-SECRET"));
  EXPECT_EQ(std::string::npos, doc.ToXml().find("TOP-SECRET"));
  EXPECT_EQ("after", doc.Root().FirstChildElement().Text());
  // Entity declarations are refused before anything they name is looked at.
  Platform::XmlDocument declared;
  EXPECT_FALSE(declared.Load(kData + "external_entity.xml"));
  EXPECT_EQ("entity declarations are not allowed: 'file'", declared.LastError().message);
  EXPECT_EQ(3, declared.LastError().line);
}

// No tree or map file needs entities: a document that declares one is refused at its first
// declaration, before any expansion, however the entities nest.
TEST(XmlDom, EntityDeclarationsAreRefusedAtOnce) {
  // Here the innermost entity refers to itself, so expanding it would never end; in laughs it is
  // plain text and expansion would end, but only after growing enormously.
  std::string nested = "<!ENTITY a \"&a;\">\n";
  std::string laughs = "<!ENTITY a \"lol\">\n";
  // Each of the nine entities b to j holds ten references to the one before it. In laughs, b
  // stands for 10 copies of "lol", c for 100 and j for 10^9, about 3 GB from a few hundred bytes
  // of input.
  for (char name = 'b'; name <= 'j'; ++name) {
    nested += std::string("<!ENTITY ") + name + " \"";
    laughs += std::string("<!ENTITY ") + name + " \"";
    for (int i = 0; i < 10; ++i) {
      nested += std::string("&") + static_cast<char>(name - 1) + ";";
      laughs += std::string("&") + static_cast<char>(name - 1) + ";";
    }
    nested += "\">\n";
    laughs += "\">\n";
  }
  const struct {
    const char* what;
    std::string declarations;
    const char* use;
  } cases[] = {
      {"nested, one referring to itself", nested, "<r x='&j;'>&j;</r>"},
      {"nested expansion", laughs, "<r x='&j;'>&j;</r>"},
      {"a plain text", "<!ENTITY a \"text\">", "<r>&a;</r>"},
      {"a parameter entity", "<!ENTITY % a \"<!ENTITY b 'x'>\"> %a;", "<r>&b;</r>"},
      {"an external entity", "<!ENTITY a SYSTEM \"/etc/hostname\">", "<r>&a;</r>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Platform::XmlDocument doc;
    ASSERT_TRUE(doc.LoadXml("<keep/>"));
    EXPECT_FALSE(
        doc.LoadXml("<?xml version=\"1.0\"?>\n<!DOCTYPE r [\n" + c.declarations + "]>\n" + c.use));
    // Searching backwards from position 0 can only match at the start, so a result of 0 means the
    // message begins with this text. The name is 'a' in each case because 'a' is declared first.
    EXPECT_EQ(0u, doc.LastError().message.rfind("entity declarations are not allowed: 'a'", 0))
        << doc.LastError().message;
    EXPECT_EQ(3, doc.LastError().line);
    EXPECT_TRUE(doc.Root().NameIs("keep")) << "the previous content stays";
  }
  // A document type without entity declarations still reads, and so do the predefined entities
  // and character references.
  Platform::XmlDocument doc;
  ASSERT_TRUE(doc.LoadXml("<!DOCTYPE r [<!ELEMENT r ANY>]><r>&lt;&amp;&#65;</r>"))
      << doc.LastError().message;
  EXPECT_EQ("<&A", doc.Root().Text());
}

TEST_F(XmlDomFiles, EncodedFilesReadAsWindows1252AndRoundTrip) {
  for (const char* name : {"utf16_bom.xml", "cp1252_label.xml"}) {
    Platform::XmlDocument doc;
    ASSERT_TRUE(doc.Load(kData + name)) << doc.LastError().message;
    // In Windows-1252 the byte E9 is an e with acute accent and 80 is the euro sign, so both
    // source files must come out as the same single-byte text.
    EXPECT_EQ("caf\xE9 \x80", doc.Root().Text()) << name;
    EXPECT_EQ("\xE9", doc.Root().Attribute("a").Text()) << name;
    ASSERT_TRUE(doc.Save(Path("saved.xml")));
    Platform::XmlDocument again;
    ASSERT_TRUE(again.Load(Path("saved.xml"))) << again.LastError().message;
    EXPECT_EQ("caf\xE9 \x80", again.Root().Text()) << name;
    EXPECT_EQ("\xE9", again.Root().Attribute("a").Text()) << name;
  }
}

// Every byte the system's code page maps reads, also the five it leaves undefined (which
// libxml2's own converter refuses), under either name of the page.
TEST_F(XmlDomFiles, EveryByteOfTheCodePageReads) {
  // The counter is an int, since a char could not count up to 0xFF and then stop.
  std::string text;
  for (int b = 0x80; b <= 0xFF; ++b) text += static_cast<char>(b);
  for (const char* label : {"windows-1252", "CP1252"}) {
    SCOPED_TRACE(label);
    // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
    // and closed before Load opens it.
    std::ofstream(Path("page.xml"), std::ios::binary)
        << "<?xml version='1.0' encoding='" << label << "'?><r a='\x81\x8D\x8F\x90\x9D'>" << text
        << "</r>";
    Platform::XmlDocument doc;
    ASSERT_TRUE(doc.Load(Path("page.xml"))) << doc.LastError().message;
    EXPECT_EQ(text, doc.Root().Text());
    EXPECT_EQ("\x81\x8D\x8F\x90\x9D", doc.Root().Attribute("a").Text());
  }
}

TEST(XmlDom, BuiltDocumentsNameAndBindAsWritten) {
  Platform::XmlDocument doc;
  Platform::XmlNode root, child, plain;
  // The document node is the parent of the root element; the new node comes back through the last
  // argument.
  ASSERT_EQ(0, doc.AddElement(doc.DocumentNode(), "Tree", "", root));
  ASSERT_EQ(0, doc.SetAttribute(root, "xmlns", "", "urn:tree"));
  ASSERT_EQ(0, doc.SetAttribute(root, "xmlns:t", "", kNs));
  ASSERT_EQ(0, doc.AddElement(root, "t:Obj", kNs, child));
  ASSERT_EQ(0, doc.SetAttribute(child, "t:H", kNs, "1"));
  ASSERT_EQ(0, doc.SetAttribute(child, "t:H", kNs, "2"));  // replaces
  ASSERT_EQ(0, doc.AddElement(child, "plain", "", plain));
  // The literal is split because a hex escape takes as many hex digits as follow: joined up,
  // "\x01b" would be the single character 1B.
  ASSERT_EQ(0, doc.AppendText(plain,
                              "a\x01"
                              "b\tc\r\n\xE9"));

  EXPECT_EQ("urn:tree", root.NamespaceUri()) << "the declared default namespace is the root's";
  EXPECT_EQ("t:Obj", child.Name());
  EXPECT_TRUE(child.NameIs("t:Obj"));
  EXPECT_FALSE(child.NameIs("Obj"));
  EXPECT_FALSE(child.NameIs("u:Obj"));
  EXPECT_EQ(kNs, child.NamespaceUri());
  EXPECT_EQ("2", child.Attribute("t:H").Text());
  // Lookup goes by the full written name, so leaving out the prefix finds nothing.
  EXPECT_FALSE(child.Attribute("H"));
  EXPECT_EQ("a?b\tc\r\n\xE9", plain.Text()) << "a byte XML cannot hold is replaced";

  // Failures a caller can cause.
  Platform::XmlNode none;
  // The parent is a null node.
  EXPECT_EQ(Platform::kHrInvalidArg, doc.AddElement(none, "x", "", none));
  // A document has one root element, and "Tree" already is it.
  EXPECT_EQ(Platform::kHrFail, doc.AddElement(doc.DocumentNode(), "second", "", none));
  // A prefix needs a namespace to bind to, and none is given here.
  EXPECT_EQ(Platform::kHrInvalidArg, doc.AddElement(root, "p:x", "", none));
  // The target is an attribute, which cannot carry attributes itself.
  EXPECT_EQ(Platform::kHrInvalidArg, doc.SetAttribute(child.Attribute("t:H"), "a", "", "1"));

  // What was built reads back the same.
  Platform::XmlDocument again;
  ASSERT_TRUE(again.LoadXml(doc.ToXml())) << again.LastError().message << doc.ToXml();
  Platform::XmlNode obj = again.Root().FirstChildElement();
  EXPECT_EQ("urn:tree", again.Root().NamespaceUri());
  EXPECT_EQ("2", obj.Attribute("t:H").Text());
  // An XML parser turns a literal CR LF into a lone LF, so this holds only if the carriage return
  // was written as a character reference.
  EXPECT_EQ("a?b\tc\r\n\xE9", obj.FirstChildElement().Text());
}

TEST(XmlDom, WalksElementsInDocumentOrderWithinAScope) {
  Platform::XmlDocument doc;
  ASSERT_TRUE(doc.LoadXml("<r><a><b/>text<c><d/></c></a><e/></r>"));
  Platform::XmlNode a = doc.Root().FirstChildElement();
  std::string order;
  // Starting from the scope itself yields its descendants only: b, then c past the text node, then
  // d inside c. The next element would be e, outside a, so the walk ends with a null node.
  for (Platform::XmlNode n = a.NextElementWithin(a); n; n = n.NextElementWithin(a))
    order += n.Name();
  EXPECT_EQ("bcd", order) << "the sibling after the scope is not reached";
  order.clear();
  for (Platform::XmlNode n = doc.Root(); n; n = n.NextElementWithin(doc.DocumentNode()))
    order += n.Name();
  EXPECT_EQ("rabcde", order);
}

TEST_F(XmlDomFiles, SaveReplacesTheFileWholeAndLeavesNoTemporary) {
  Platform::XmlDocument doc;
  ASSERT_TRUE(doc.LoadXml("<new/>"));
  { std::ofstream(Path("tree.xml")) << "<old/>"; }
  ASSERT_TRUE(doc.Save(Path("tree.xml")));
  Platform::XmlDocument read;
  ASSERT_TRUE(read.Load(Path("tree.xml")));
  EXPECT_TRUE(read.Root().NameIs("new"));
  // One entry means that only tree.xml is left after the save.
  EXPECT_EQ(1, std::distance(fs::directory_iterator(mDir), fs::directory_iterator()));
  // The parent folder does not exist; the save must fail and leave nothing extra behind in the
  // test's folder.
  EXPECT_FALSE(doc.Save(Path("missing/tree.xml")));
  EXPECT_EQ(1, std::distance(fs::directory_iterator(mDir), fs::directory_iterator()));
}

TEST_F(XmlDomFiles, TransformAppliesAStylesheetOrGivesNull) {
  Platform::XmlDocument doc;
  ASSERT_TRUE(doc.LoadXml("<r xmlns:t='urn:t'><t:a k='1'><t:b>x y</t:b></t:a></r>"));
  // Starts at a value other than 0, so the check below proves that success was written to it.
  Platform::HRESULT hr = 1;
  auto out = Platform::TransformXml(doc, kData + "diagram_pretty_formatting.xsl", hr);
  ASSERT_TRUE(out);
  EXPECT_EQ(0, hr);
  // The comparison starts at the root element, so whatever precedes it in the output does not
  // matter.
  const std::string text = out->ToXml();
  EXPECT_EQ("<r xmlns:t=\"urn:t\">\n  <t:a k=\"1\">\n    <t:b>x y</t:b>\n  </t:a>\n</r>\n",
            text.substr(text.find("<r")));

  { std::ofstream(Path("not_xslt.xsl")) << "<notastylesheet/>"; }
  { std::ofstream(Path("broken.xsl")) << "<xsl:stylesheet"; }
  // Three different failures: a file that is not there, well-formed XML that is no stylesheet, and
  // text that is not well-formed. Each must give null, a negative result and a message.
  for (const std::string& sheet :
       {kData + "missing.xsl", Path("not_xslt.xsl"), Path("broken.xsl")}) {
    Platform::XmlParseError why;
    EXPECT_FALSE(Platform::TransformXml(doc, sheet, hr, &why)) << sheet;
    EXPECT_LT(hr, 0);
    EXPECT_FALSE(why.message.empty());
  }
}

TEST(XmlDom, DocumentsComeFromTheComponentRegistry) {
  EXPECT_TRUE(Platform::CreateXmlDocument());
  // Puts a factory that throws in place of the registered one. Creation must then give null and
  // pass on the code of the exception, which shows that it goes through the registry.
  Platform::ScopedComponentOverride missing(
      Platform::kXmlDocumentProgId, []() -> Platform::ComponentPtr {
        throw Platform::ComError(Platform::kHrInvalidClassString);
      });
  Platform::HRESULT hr = 0;
  EXPECT_FALSE(Platform::CreateXmlDocument(&hr));
  EXPECT_EQ(Platform::kHrInvalidClassString, hr);
}

}  // namespace
