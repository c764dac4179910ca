// The trees of the test data are read by the request path like a device's: every register value
// they hold must read as a typed value, or a test that uses the fixture checks nothing but an
// error.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tools/memblob.h"
#include "tools/syslog.h"
#include "vyr/tree/objlist.h"
#include "vyr/tree/registerobj.h"
#include "vyr/tree/treefile.h"
#include "vyr/typescpp/duqtypes.h"

namespace {

namespace fs = std::filesystem;

TEST(FixtureTrees, EveryRegisterValueReadsAsAValue) {
  std::ostringstream log;  // the XML files that hold no tree say so here
  std::ostream* previous = SetSystemLogLocalStream(&log);
  std::vector<std::string> trees;
  for (const auto& entry : fs::recursive_directory_iterator(KT_TEST_DATA_DIR)) {
    const std::string ext = entry.path().extension().string();
    if (!entry.is_regular_file() || (ext != ".dat" && ext != ".xml")) continue;
    std::unique_ptr<ObjList> tree;
    try {
      tree = LoadTreeFile(ZRString(entry.path().string().c_str()));
    } catch (...) {
    }
    if (!tree) continue;
    trees.push_back(entry.path().filename().string());
    for (const auto& [handle, object] : *tree) {
      const auto* reg = dynamic_cast<const RegisterObj*>(object);
      if (!reg || !reg->HasValueText()) continue;
      RegisteredMemoryBlob blob(4096);
      const DUQType* value = reg->GetValue(&blob);
      EXPECT_TRUE(value != nullptr && !value->isKind(DUQKind::ExceptionType))
          << entry.path().filename() << ", handle " << handle << ": \"" << reg->ValueText()->Str()
          << "\"";
    }
  }
  SetSystemLogLocalStream(previous);
  // The files this check is about.
  for (const char* name :
       {"all_classes.dat", "all_classes.xml", "all_classes_saved.xml", "test_meter_tree.xml"})
    EXPECT_NE(std::find(trees.begin(), trees.end(), name), trees.end()) << name;
}

}  // namespace
