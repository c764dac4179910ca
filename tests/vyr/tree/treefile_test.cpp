/*
 * Checks which files LoadTreeFile turns into a tree and what it reports for the rest. The helpers
 * build file contents in memory: plain .dat text, an XML document around a tree, or a framework
 * header around .dat text. The TreeFile fixture writes them to a directory of its own and captures
 * the system log. A refused file shows as a null result with a logged reason, while an XML tree
 * that is found but cannot be read shows as a ZRXmsg exception.
 */
#include "vyr/tree/treefile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "../../bounded_call.h"
#include "tools/syslog.h"
#include "tools/zrxmsg.h"
#include "vyr/tree/xmltree_format.h"

namespace {

namespace fs = std::filesystem;

// Binary mode and stream buffer iterators keep each byte, white space included. A file that cannot
// be opened gives an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const std::string kDat = ReadFile(KT_TEST_DATA_DIR "/dat/all_classes.dat");
// Must match the number of objects in all_classes.dat; change both together.
constexpr uint32_t kDatObjects = 15;

// Escaping these two characters is enough here, because the text goes into element content and not
// into an attribute.
std::string XmlEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '<')
      out += "&lt;";
    else if (c == '&')
      out += "&amp;";
    else
      out += c;
  }
  return out;
}

// The default namespace tells the loader how to read the content: as .dat text or as t:VYR
// elements. The tree sits one level below the root, so the loader has to look for it.
std::string TreeDocument(const char* ns, const std::string& content) {
  return std::string("<?xml version='1.0'?>\n<doc><XMLVYRTree xmlns='") + ns + "' xmlns:t='" +
         XmlTree::kItemNamespace + "'>" + content + "</XMLVYRTree></doc>";
}

// magic, header text, end offset (little-endian), .dat text, trailing bytes
std::string Framework(const std::string& header, const std::string& text, int64_t endDelta = 0,
                      const std::string& trailer = "") {
  std::string out(kFrameworkMagic);
  out += header;
  out += '\0';
  // The end is counted from the start of the file and lies just past the text; the 4 is the size
  // of this field itself. With the header "h" the text starts at 23 + 1 + 1 + 4 = 29, so an
  // endDelta of minus the text size minus 1 gives 28, one before the start.
  uint32_t end = static_cast<uint32_t>(out.size() + 4 + text.size() + endDelta);
  // Lowest byte first: an end of 300 (0x12C) is written as 2C 01 00 00.
  for (int i = 0; i < 4; ++i) out += static_cast<char>(end >> (8 * i));
  return out + text + trailer;
}

class TreeFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run at the same time out of each other's
    // files.
    mDir = fs::temp_directory_path() /
           ("treefile_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(mDir);
    mPrevious = SetSystemLogLocalStream(&mLog);
  }
  void TearDown() override {
    // The log must let go of mLog before the fixture destroys it.
    SetSystemLogLocalStream(mPrevious);
    fs::remove_all(mDir);
  }
  ZRString Write(const std::string& name, const std::string& bytes) {
    fs::path p = mDir / name;
    // Names such as "Mixed/Case.FWN" need their folder first.
    fs::create_directories(p.parent_path());
    // The temporary stream closes at the end of this statement, so the bytes are on file before
    // the name is returned.
    std::ofstream(p, std::ios::binary) << bytes;
    return ZRString(p.string().c_str());
  }

  fs::path mDir;
  std::ostringstream mLog;
  std::ostream* mPrevious = nullptr;
};

// Every kind of file that holds a tree, and the framework headers that hold none.
TEST_F(TreeFile, KindsOfFile) {
  // For a case with 0 objects, logged is a part of the expected log line; otherwise it is null and
  // not used. The cases also fix that .FWN counts as .fwn, that a folder named dir.fwn does not
  // make its files frameworks, and that bytes after the end offset are not parsed.
  struct Case {
    std::string name;
    std::string bytes;
    uint32_t objects;  // 0: no tree
    const char* logged;
  } cases[] = {
      {"plain.dat", kDat, kDatObjects, nullptr},
      {"doc.xml", TreeDocument(XmlTree::kDatTextNamespace, XmlEscape(kDat)), kDatObjects, nullptr},
      {"doc04.xml",
       TreeDocument(XmlTree::kObjectsNamespace,
                    "<t:VYR t:SA='VYRObj' t:H='1'/><t:VYR t:SA='VYRObj' t:H='2'/>"),
       2, nullptr},
      {"frame.fwn", Framework("Designer 3", kDat, 0, "\xff not .dat text"), kDatObjects, nullptr},
      {"empty_header.fwn", Framework("", kDat), kDatObjects, nullptr},
      {"Mixed/Case.FWN", Framework("h", kDat), kDatObjects, nullptr},
      {"dir.fwn/plain.dat", kDat, kDatObjects, nullptr},
      {"magic.fwn", "VYR_DESIGNER_FRAMEWORX" + Framework("h", kDat).substr(22), 0,
       "the framework header is missing"},
      {"unterminated.fwn", Framework("h", kDat).substr(0, 23) + "header without end", 0,
       "the framework header is cut short"},
      {"early_end.fwn", Framework("h", kDat, -static_cast<int64_t>(kDat.size()) - 1), 0,
       "the framework text ends at 28, outside 29 to"},
      {"late_end.fwn", Framework("h", kDat, 1), 0, "the framework text ends at"},
      {"no_tree.xml", "<?xml version='1.0'?><doc><tree/></doc>", 0,
       "the XML document has no XMLVYRTree element"},
      {"other_ns.xml", TreeDocument("urn:other", ""), 0, "namespace \"urn:other\""},
      {"bad.dat", "REVISION = 1005\nsaved_as_VYR ?", 0,
       "its .dat text does not parse:Syntax error on line 2"},
      // Neither reader takes it: the line says what the XML parser found, and where.
      {"broken.xml", "<?xml version='1.0'?>\n<doc>\n  <tree></doc>", 0,
       "; as an XML document: Opening and ending tag mismatch: tree line 3 and doc (line 3, "
       "column 15)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the log so that a reason left by an earlier case cannot satisfy this one.
    mLog.str("");
    std::unique_ptr<ObjList> tree = LoadTreeFile(Write(c.name, c.bytes));
    if (c.objects == 0) {
      EXPECT_EQ(tree, nullptr);
      EXPECT_NE(mLog.str().find(c.logged), std::string::npos) << mLog.str();
    } else {
      ASSERT_NE(tree, nullptr) << mLog.str();
      EXPECT_EQ(tree->Count(), c.objects);
    }
  }
}

TEST_F(TreeFile, NamesAreOpenedAsGiven) {
  ZRString name = Write("Trees/Meter.dat", kDat);
  ASSERT_NE(LoadTreeFile(name), nullptr);
  // Fails to open only where file names are case-sensitive, so the test needs such a temporary
  // directory.
  std::string lower = (mDir / "trees/meter.dat").string();
  EXPECT_EQ(LoadTreeFile(ZRString(lower.c_str())), nullptr);
  EXPECT_NE(mLog.str().find("cannot be opened"), std::string::npos) << mLog.str();
  mLog.str("");
  EXPECT_EQ(LoadTreeFile(ZRString((mDir / "absent.dat").string().c_str())), nullptr);
  EXPECT_NE(mLog.str().find("absent.dat\" gives no tree: it cannot be opened"), std::string::npos);
}

// Tree file names come from configuration: what is there must not block the load or fill the
// memory, and the log says why no tree came from it.
TEST_F(TreeFile, SpecialFilesGiveNoTreeAndSayWhy) {
  const std::string fifo = (mDir / "tree.fifo").string();
  ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
  fs::create_directories(mDir / "folder.dat");
  for (const std::string& name : {fifo, (mDir / "folder.dat").string(), std::string("/dev/zero")}) {
    SCOPED_TRACE(name);
    mLog.str("");
    // Opening a FIFO for reading normally waits for a writer, and /dev/zero has no end, so the
    // load runs under a limit. An empty result means that it did not return in time, which is why
    // it is checked before it is dereferenced.
    const auto tree =
        bounded_call::Within([&name] { return LoadTreeFile(ZRString(name.c_str())); }, fifo);
    ASSERT_TRUE(tree) << "the load blocked";
    EXPECT_EQ(*tree, nullptr);
    EXPECT_NE(mLog.str().find(name + "\" gives no tree: it cannot be read: not a regular file"),
              std::string::npos)
        << mLog.str();
  }
}

// A document that loads is never read as .dat text; a reading that fails raises its reason.
TEST_F(TreeFile, XmlReadingFailuresRaise) {
  struct Case {
    std::string bytes;
    const char* message;
  } cases[] = {
      {TreeDocument(XmlTree::kDatTextNamespace, "REVISION = 1005"),
       "\nVYROBJS LEVEL 1 EXCEPTION: Parse Error\n"},
      {TreeDocument(XmlTree::kObjectsNamespace,
                    "<t:VYR t:SA='VYRObj' t:H='100'/><t:VYR t:SA='VYRObj' t:H='100'/>"),
       "Duplicate definition for handle. Handle: 100 (0x64)."},
  };
  for (const Case& c : cases) {
    try {
      LoadTreeFile(Write("t.xml", c.bytes));
      // Reached only when the load did not throw. The failure is not fatal, so the next case still
      // runs.
      ADD_FAILURE() << "no exception for " << c.bytes;
    } catch (const ZRXmsg& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
  EXPECT_NE(mLog.str().find("Syntax error on line 1"), std::string::npos) << mLog.str();
}

}  // namespace
