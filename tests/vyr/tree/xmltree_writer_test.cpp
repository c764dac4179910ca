/*
 * Checks saving an object tree to XML and reading it back. Test objects are built in memory or
 * read from files, saved to text, and compared with a stored file, with short literal fragments,
 * or with the tree read back. The small helpers carry text to tree and tree to text, so the same
 * pair serves each round trip. Other cases run loads and saves on several threads and replace the
 * XML component with one that fails.
 */
#include "vyr/tree/xmltree_writer.h"

#include <atomic>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include "tree_describe.h"
#include "vyr/tree/xmltree_format.h"
#include "vyr/tree/xmltree_reader.h"

namespace {

using tree_test::Describe;
using tree_test::DescribeTree;

const std::string kData = std::string(KT_TEST_DATA_DIR) + "/xml/";

std::string FileText(const std::string& name) {
  // Binary mode keeps line ends as stored, since the text is compared byte for byte with saved
  // output.
  std::ifstream in(kData + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The ASSERT leaves only this helper when the text does not load: the tree stays as it was and the
// calling test goes on, so callers check counts before they look up objects.
void ReadText(const std::string& text, ObjList& tree) {
  Platform::XmlDocument doc;
  ASSERT_TRUE(doc.LoadXml(text)) << doc.LastError().message;
  ReadXmlTree(doc.Root(), tree);
}

std::string SavedText(const ObjList& tree) {
  ZRLDOMHelpers::Document doc = SaveTreeToXml(tree);
  EXPECT_TRUE(doc);
  // A null document is recorded as a failure and becomes empty text, so callers need no null
  // check.
  return doc ? doc->ToXml() : "";
}

// The saved document without the declaration and the tree element's opening tag.
std::string SavedObjects(const ObjList& tree) {
  std::string text = SavedText(tree);
  // The root element has no t: prefix, so the first match is the first object. An empty tree saves
  // as a self-closing root: neither mark is found and the result is empty.
  const size_t start = text.find("<t:");
  const size_t end = text.rfind("</XMLVYRTree>");
  if (start == std::string::npos || end == std::string::npos) return "";
  text = text.substr(start, end - start);
  std::string squeezed;  // without the indentation between elements
  for (size_t i = 0; i < text.size(); ++i) {
    // Only a line break and the spaces right after it are dropped; spaces between attributes stay.
    if (text[i] == '\n') {
      while (i + 1 < text.size() && text[i + 1] == ' ') ++i;
      continue;
    }
    squeezed += text[i];
  }
  return squeezed;
}

VYRObjArgs Args(uint32_t handle, uint32_t classId, const char* name) {
  VYRObjArgs a;
  a.handle = handle;
  a.classId = classId;
  a.name = name;
  return a;
}

std::unique_ptr<ModuleObj> Module(uint32_t handle, HandleList outputs) {
  ModuleArgs m;
  m.outputs = std::make_unique<HandleList>(std::move(outputs));
  return std::make_unique<ModuleObj>(Args(handle, 511, "MN"), std::move(m));
}

TEST(XmlTreeWriter, AllClassesSaveAsTheGoldenFileAndReadBackEqual) {
  ObjList first;
  ReadText(FileText("all_classes.xml"), first);
  ASSERT_EQ(22u, first.Count());

  const std::string saved = SavedText(first);
  // With the variable set, the stored file is rewritten first. The temporary stream closes at the
  // end of the statement, so the comparison below already reads the new contents.
  if (getenv("KT_WRITE_GOLDEN")) std::ofstream(kData + "all_classes_saved.xml") << saved;
  EXPECT_EQ(FileText("all_classes_saved.xml"), saved);

  ObjList second;
  ReadText(saved, second);
  auto before = DescribeTree(first);
  auto after = DescribeTree(second);
  // The value of a security module's register is never written.
  ASSERT_TRUE(static_cast<const RegisterObj*>(first.Find(51))->HasValueText());
  EXPECT_FALSE(static_cast<const RegisterObj*>(second.Find(51))->HasValueText());
  // Entry 51 is known to differ by its value, so it leaves both maps before they are compared.
  before.erase(51);
  after.erase(51);
  EXPECT_EQ(before, after);
}

TEST(XmlTreeWriter, OrderAndNesting) {
  struct Case {
    const char* what;
    std::function<void(ObjList&)> build;
    const char* objects;
  } cases[] = {
      {"an empty tree", [](ObjList&) {}, ""},
      {"handle 2, managers, modules, the rest; a list nests what it reaches first",
       [](ObjList& t) {
         // Object 7 goes in first but is written inside module 20, whose list reaches it first.
         // Module 21 then gets only the bare handle 7, and 0 and 999, which match no object here,
         // are bare handles too.
         t.Insert(std::make_unique<VYRObj>(Args(7, 1, "r")));
         t.Insert(Module(20, {7, 0, 999}));
         t.Insert(Module(21, {7}));
         t.Insert(std::make_unique<VYRObj>(Args(2, 1, "two")));
         t.Insert(std::make_unique<ManagerObj>(Args(300, 2000, "M"), ModuleArgs{}, ManagerArgs{}));
       },
       "<t:VYR t:SA=\"VYRObj\" t:H=\"2\" t:P=\"0\" t:N=\"two\" t:CI=\"VYR\"/>"
       "<t:VYR t:SA=\"ManagerObj\" t:H=\"300\" t:P=\"0\" t:N=\"M\" t:CI=\"Manager_Module\" "
       "t:S=\"0\" t:SC=\"0\" t:MC=\"0\" t:AS=\"0\" t:CS=\"0\" t:Cp=\"0\"/>"
       "<t:VYR t:SA=\"ModuleObj\" t:H=\"20\" t:P=\"0\" t:N=\"MN\" t:CI=\"Minimum_Module\" "
       "t:S=\"0\" t:SC=\"0\"><t:OH>"
       "<t:VYR t:SA=\"VYRObj\" t:H=\"7\" t:P=\"0\" t:N=\"r\" t:CI=\"VYR\"/>"
       "<t:H>0</t:H><t:H>999</t:H></t:OH></t:VYR>"
       "<t:VYR t:SA=\"ModuleObj\" t:H=\"21\" t:P=\"0\" t:N=\"MN\" t:CI=\"Minimum_Module\" "
       "t:S=\"0\" t:SC=\"0\"><t:OH><t:H>7</t:H></t:OH></t:VYR>"},
      {"the tree being saved decides membership, not the object's own tree",
       [](ObjList& t) {
         t.Insert(std::make_unique<VYRObj>(Args(7, 1, "r")));
         // Module 20 loses its link to the tree, yet 7 must still be nested in it.
         t.Insert(Module(20, {7})).first->SetOwningTree(nullptr);
       },
       "<t:VYR t:SA=\"ModuleObj\" t:H=\"20\" t:P=\"0\" t:N=\"MN\" t:CI=\"Minimum_Module\" "
       "t:S=\"0\" t:SC=\"0\"><t:OH>"
       "<t:VYR t:SA=\"VYRObj\" t:H=\"7\" t:P=\"0\" t:N=\"r\" t:CI=\"VYR\"/></t:OH></t:VYR>"},
      {"a register named as a security one, whose module is not in the tree, keeps its value",
       [](ObjList& t) {
         const ZRString value("(u)3");
         t.Insert(std::make_unique<RegisterObj>(Args(5, 23, "SOP1"), &value));
       },
       "<t:VYR t:SA=\"RegisterObj\" t:H=\"5\" t:P=\"0\" t:N=\"SOP1\" "
       "t:CI=\"Numeric_Register\"/>"},
  };
  for (const Case& c : cases) {
    ObjList tree;
    c.build(tree);
    EXPECT_EQ(c.objects, SavedObjects(tree)) << c.what;
  }
  ObjList empty;
  EXPECT_NE(std::string::npos,
            SavedText(empty).find(std::string("<XMLVYRTree xmlns=\"") + XmlTree::kObjectsNamespace +
                                  "\" xmlns:t=\"" + XmlTree::kItemNamespace + "\"/>"));
}

TEST(XmlTreeWriter, EveryTreeItSavesReadsBack) {
  ObjList tree;
  // Text that XML cannot hold, 8-bit text, and a chain of modules deeper than a parser takes.
  VYRObjArgs odd = Args(1, 1, "ctl\x02name\xE9");
  odd.comment = ZRString("tab\there\r\n");
  tree.Insert(std::make_unique<VYRObj>(std::move(odd)));
  constexpr uint32_t kChain = 300;
  // Each module lists the next handle, 1000 to 1299; the last one names 1300, which is not in the
  // tree.
  for (uint32_t h = 1000; h < 1000 + kChain; ++h) tree.Insert(Module(h, {h + 1}));

  ZRLDOMHelpers::Document doc = SaveTreeToXml(tree);
  ASSERT_TRUE(doc);
  ObjList back;
  ReadText(doc->ToXml(), back);
  // Equal counts are required before the lookups below dereference what Find returns.
  ASSERT_EQ(tree.Count(), back.Count());
  // The control character comes back as a question mark, while the 8-bit character survives.
  EXPECT_EQ("ctl?name\xE9", back.Find(1)->Name());
  EXPECT_EQ("tab\there\r\n", back.Find(1)->GetComment());
  for (uint32_t h = 1000; h < 1000 + kChain; ++h)
    EXPECT_EQ(Describe(*tree.Find(h)), Describe(*back.Find(h)));

  // Pretty-printed by a stylesheet, the document still reads back the same.
  ZRLDOMHelpers::Document pretty = ZRLDOMHelpers::PrettyPrintWith(
      doc, ZRString((kData + "diagram_pretty_formatting.xsl").c_str()));
  // If both were the same document, the comparison below would only repeat the read above.
  ASSERT_NE(doc, pretty);
  ObjList prettyBack;
  ReadText(pretty->ToXml(), prettyBack);
  EXPECT_EQ(DescribeTree(back), DescribeTree(prettyBack));
}

TEST(XmlTreeConcurrent, ThreadsLoadAndSaveTreesAtOnce) {
  const std::string text = FileText("all_classes.xml");
  ObjList reference;
  ReadText(text, reference);
  // Both texts are finished before the threads start and are only read by them, so they need no
  // lock.
  const std::string saved = SavedText(reference);
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        Platform::XmlDocument doc;
        ObjList tree;
        // Odd rounds load the original text, even rounds the saved one. The second load must fail
        // and still leave the first document in place, because the tree is read from it next.
        if (!doc.LoadXml(i % 2 ? text : saved) || doc.LoadXml("<broken")) ++failures;
        ReadXmlTree(doc.Root(), tree);
        if (SavedText(tree) != saved) ++failures;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(0, failures.load());
}

TEST(XmlTreeWriter, NoDocumentComponentGivesNull) {
  // The override lasts until the end of the test. Its factory throws, and the save must turn that
  // into a null result instead of letting the error out.
  Platform::ScopedComponentOverride missing(
      Platform::kXmlDocumentProgId, []() -> Platform::ComponentPtr {
        throw Platform::ComError(Platform::kHrInvalidClassString);
      });
  ObjList tree;
  EXPECT_EQ(nullptr, SaveTreeToXml(tree));
}

}  // namespace
