/*
 * Checks how the tree and map files of a device are found, loaded, shared between devices and
 * loaded again when they change. DeviceFileTable turns a device id into file names through a
 * query, which the fixture answers from its rows; TreeCache and MapCache take those names, look
 * for the files in two directories and merge in an extension file if there is one. FakeFiles
 * supplies real temporary directories and a tick that moves when a test sets it. A file once found
 * is not looked at again within the refresh period, so a test changes a file, advances the tick
 * and then expects the change.
 */
#include <gtest/gtest.h>

#include "../message_of.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "../../bounded_call.h"
#include "tools/zrxmsg.h"
#include "xlvyr/files/map_files.h"
#include "xlvyr/files/translator_files.h"
#include "xlvyr/files/tree_files.h"

namespace {

namespace fs = std::filesystem;
const std::string kData = KT_TEST_DATA_DIR;

// Two translator directories under a temporary folder, and a clock that the test moves.
class FakeFiles : public TranslatorFileSystem {
 public:
  explicit FakeFiles(const fs::path& root) : mFirst(root / "first"), mSecond(root / "second") {
    fs::create_directories(mFirst);
    fs::create_directories(mSecond);
  }
  ZRString Directory(bool first) override { return ZRString((first ? mFirst : mSecond).string()); }
  uint32_t RefreshPeriodMs() override { return period; }
  uint32_t NowTick() override { return tick; }

  fs::path Path(bool first, const std::string& name) const {
    return (first ? mFirst : mSecond) / name;
  }
  // The stream is a temporary that closes at the end of the statement, so the text is in the file
  // before the next check.
  void Write(bool first, const std::string& name, const std::string& text) const {
    std::ofstream(Path(first, name)) << text;
  }

  uint32_t tick = 5000;
  uint32_t period = 1000;

 private:
  fs::path mFirst, mSecond;
};

class DeviceFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep runs side by side out of each other's folders; the removal
    // below clears what an earlier run under the same id left.
    mRoot = fs::temp_directory_path() /
            ("device_files_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(mRoot);
    files = std::make_unique<FakeFiles>(mRoot);
    table = std::make_unique<DeviceFileTable>(RowsQuery(), *files);
  }
  // The test's rows, counting the queries.
  DeviceFileTable::Query RowsQuery() {
    // Reads the rows when it is called, so a test that changes them sees the change at the table's
    // next load.
    return [this](const ZRString& sql, const std::vector<Platform::Variant>& params) {
      // Counted before the outage is thrown, so failed attempts count too.
      ++queries;
      lastSql = sql.Str();
      lastParams = params;
      if (outage) throw ZRXmsg("database down");
      std::vector<Platform::Variant> cells;
      for (const auto& [id, tree, map] : rows) {
        cells.push_back(Platform::Variant::Integer(id));
        cells.push_back(Platform::Variant::Text(tree));
        cells.push_back(Platform::Variant::Text(map));
      }
      return Platform::Recordset({"ID", "TreeFile", "MapFile"}, cells);
    };
  }
  void TearDown() override { fs::remove_all(mRoot); }

  fs::path mRoot;
  std::unique_ptr<FakeFiles> files;
  std::unique_ptr<DeviceFileTable> table;
  std::vector<std::tuple<int32_t, std::string, std::string>> rows;
  int queries = 0;
  bool outage = false;
  std::string lastSql;
  std::vector<Platform::Variant> lastParams;
  // The message for a file found in neither directory, with what is wrong in each.
  std::string NotFound(const std::string& what, const std::string& name, const char* first,
                       const char* second) const {
    return "Cannot find " + what + " '" + name + "' in the translator directories: '" +
           files->Path(true, name).string() + "': " + first + "; '" +
           files->Path(false, name).string() + "': " + second;
  }
  static constexpr const char* kMissing = "No such file or directory";
};

TEST_F(DeviceFiles, FileStatesFollowDirectoriesAndWriteTimes) {
  // RefreshFileState returns whether the state changed, not whether the file exists: a first look
  // that finds nothing gives false.
  TranslatorFileState state;
  EXPECT_FALSE(RefreshFileState(state, "t.xml", false, *files)) << "never found";
  files->Write(false, "t.xml", "second");
  // The tick has not moved: the period holds back looks at a file already found, not at one still
  // absent.
  EXPECT_TRUE(RefreshFileState(state, "t.xml", false, *files)) << "looked for on every call";
  EXPECT_EQ(files->Directory(false), state.directory);
  files->Write(true, "t.xml", "first");
  EXPECT_FALSE(RefreshFileState(state, "t.xml", false, *files)) << "not within the period";
  files->tick += 1001;
  EXPECT_TRUE(RefreshFileState(state, "t.xml", false, *files)) << "the first directory wins";
  EXPECT_EQ(files->Directory(true), state.directory);
  EXPECT_EQ(files->Directory(true) + "/t.xml", state.FullPath("t.xml"));

  // A write time that moves back counts as a change.
  const auto earlier = fs::last_write_time(files->Path(true, "t.xml")) - std::chrono::hours(1);
  fs::last_write_time(files->Path(true, "t.xml"), earlier);
  files->tick += 1001;
  EXPECT_TRUE(RefreshFileState(state, "t.xml", false, *files));
  files->tick += 1001;
  EXPECT_FALSE(RefreshFileState(state, "t.xml", false, *files)) << "unchanged";

  // Both copies have to go, or the one in the second directory would be found instead.
  fs::remove(files->Path(true, "t.xml"));
  fs::remove(files->Path(false, "t.xml"));
  files->tick += 1001;
  EXPECT_TRUE(RefreshFileState(state, "t.xml", false, *files)) << "disappeared: once";
  EXPECT_TRUE(state.directory.IsEmpty());
  files->tick += 1001;
  // Being absent is now the known state, so nothing changes.
  EXPECT_FALSE(RefreshFileState(state, "t.xml", false, *files));

  // Forced states are looked at once per period even while absent; the tick may wrap.
  TranslatorFileState ext;
  files->tick = 0xFFFFFF00;
  EXPECT_FALSE(RefreshFileState(ext, "ext_t.xml", true, *files));
  files->Write(true, "ext_t.xml", "x");
  files->tick = 0x100;  // 512 ms later, across the wrap
  EXPECT_FALSE(RefreshFileState(ext, "ext_t.xml", true, *files));
  // This is 1280 ms after 0xFFFFFF00: the unsigned difference stays right across the wrap, and the
  // period of 1000 ms has passed.
  files->tick = 0x400;
  EXPECT_TRUE(RefreshFileState(ext, "ext_t.xml", true, *files));
  EXPECT_FALSE(FileExists(files->Directory(true), "")) << "a directory is no file";
}

// The files are looked at under a cache's lock: a FIFO or a device in a translator directory
// must not stop every device, and is no file there.
TEST_F(DeviceFiles, SpecialFilesInADirectoryAreNoFiles) {
  const std::string fifo = files->Path(true, "t.xml").string();
  // Opening a FIFO for reading normally blocks until a writer opens it, which is why the calls on
  // it below run under a time limit.
  ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
  files->Write(false, "t.xml", "second");
  TranslatorFileState state;
  // The outer result is empty if the call did not finish in time; the inner one is the function's
  // own answer.
  const auto changed =
      bounded_call::Within([&] { return RefreshFileState(state, "t.xml", false, *files); }, fifo);
  ASSERT_TRUE(changed) << "looking at the FIFO blocked";
  EXPECT_TRUE(*changed);
  EXPECT_EQ(files->Directory(false), state.directory) << "the FIFO is passed over";
  int64_t time = 1;
  const auto timed =
      bounded_call::Within([&] { return GetFileWriteTime(fifo.c_str(), time); }, fifo);
  ASSERT_TRUE(timed) << "the write time blocked";
  EXPECT_FALSE(*timed);
  EXPECT_FALSE(FileExists("/dev", "zero"));
  EXPECT_FALSE(GetFileWriteTime("/dev/zero", time));
}

TEST_F(DeviceFiles, TableFromTheDatabase) {
  rows = {{7, "meter.xml", "meter_map.xml"}, {8, "meter.xml", ""}, {7, "other.xml", "m2.xml"}};
  EXPECT_EQ("other.xml", table->GetDeviceFileName(7, true)) << "a later row replaces";
  EXPECT_EQ("m2.xml", table->GetDeviceFileName(7, false));
  EXPECT_EQ("", table->GetDeviceFileName(8, false));
  // The extension's name is ext_ before the file's name; without a file name it stays empty and is
  // not a bare prefix.
  EXPECT_EQ("ext_meter.xml", table->GetExtensionFileName(8, true));
  EXPECT_EQ("", table->GetExtensionFileName(8, false));
  EXPECT_EQ(1, queries);
  EXPECT_NE(std::string::npos, lastSql.find("COALESCE(TreeFile,'')"));
  EXPECT_NE(std::string::npos, lastSql.find("UPPER(Translator.DLL)=?"));
  ASSERT_EQ(1u, lastParams.size()) << "the module's name is a bound parameter";

  // Unknown ids reload the table at most once a second.
  EXPECT_EQ("", table->GetDeviceFileName(99, true));
  // The first miss reloads at once, although the tick has not moved since the load; another miss
  // at the same tick, even for a different id, does not.
  EXPECT_EQ(2, queries);
  EXPECT_EQ("", table->GetDeviceFileName(99, true));
  EXPECT_EQ("", table->GetDeviceFileName(98, true));
  EXPECT_EQ(2, queries);
  rows.push_back({99, "new.xml", "new_map.xml"});
  files->tick += 1001;
  EXPECT_EQ("new.xml", table->GetDeviceFileName(99, true));

  // An outage at a reload keeps the table it had, and is tried once per period.
  outage = true;
  // The period is over, so even a known id leads to a reload; its failure counts as the period's
  // attempt, and the second lookup does not query.
  files->tick += 1001;
  const int before = queries;
  EXPECT_EQ("other.xml", table->GetDeviceFileName(7, true));
  EXPECT_EQ("other.xml", table->GetDeviceFileName(7, true));
  EXPECT_EQ(before + 1, queries);
  // With no earlier table to fall back on, the query's error reaches the caller. The return type
  // is written out because the body only throws and would otherwise be taken to return void.
  DeviceFileTable empty(
      [](const ZRString&, const std::vector<Platform::Variant>&) -> Platform::Recordset {
        throw ZRXmsg("database down");
      },
      *files);
  EXPECT_EQ("database down", MessageOf([&] { empty.GetDeviceFileName(7, true); }));
}

// A missing device reloads the table at most once a second, whether the table is refreshed
// every 30 s or never (RefreshPeriod -1).
TEST_F(DeviceFiles, MissReloadsOnceASecondWhateverThePeriod) {
  for (const uint32_t period : {1000u, 30000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(period);
    files->period = period;
    files->tick = 5000;
    queries = 0;
    rows = {{7, "meter.xml", "meter_map.xml"}};
    // A new table for each period, so that neither its rows nor the time of its last reload carry
    // over.
    DeviceFileTable fresh(RowsQuery(), *files);
    EXPECT_EQ("meter.xml", fresh.GetDeviceFileName(7, true));
    EXPECT_EQ("", fresh.GetDeviceFileName(99, true));
    EXPECT_EQ(2, queries);  // the load, and the first miss
    rows.push_back({99, "new.xml", "new_map.xml"});
    files->tick += 999;
    EXPECT_EQ("", fresh.GetDeviceFileName(99, true));
    EXPECT_EQ(2, queries);
    // Exactly 1000 ms after the first miss is enough; 999 was not.
    files->tick += 1;
    EXPECT_EQ("new.xml", fresh.GetDeviceFileName(99, true));
    EXPECT_EQ(3, queries);
    EXPECT_EQ("meter.xml", fresh.GetDeviceFileName(7, true)) << "a known device reloads nothing";
    EXPECT_EQ(3, queries);
  }
}

TEST_F(DeviceFiles, FileNamesMustBeBare) {
  rows = {{1, "../x", "ok.xml"}, {2, "/etc/passwd", "ok.xml"}, {3, "a/b", "ok.xml"}};
  for (const auto& [id, tree, map] : rows) {
    // The lambda copies id because C++17 does not let it capture a structured binding directly.
    EXPECT_EQ("Invalid file name '" + tree + "' for device with ID = " + std::to_string(id) +
                  ": a file name without a directory is expected",
              MessageOf([&, id = id] { table->GetDeviceFileName(id, true); }));
    // The check is per name: a bad tree name spoils neither the load of the table nor the map name
    // in the same row.
    EXPECT_EQ("ok.xml", table->GetDeviceFileName(id, false));
  }
}

const char* kTreeHeader =
    "<?xml version=\"1.0\"?>\n<XMLVYRTree xmlns=\"x-schemas:x-zrlsystem:/schemas/vyrobjs.0.4.xml\""
    " xmlns:t=\"x-schemas:x-zrlsystem:/schemas/tree-vyrobjs.0.4.xml\">\n";

std::string TreeText(const std::string& objects) {
  return kTreeHeader + objects + "</XMLVYRTree>\n";
}

TEST_F(DeviceFiles, TreesAreSharedAndMergedWithTheirExtension) {
  rows = {{7, "meter.xml", ""}, {8, "meter.xml", ""}, {9, "", ""}};
  fs::copy_file(kData + "/maps/test_meter_tree.xml", files->Path(true, "meter.xml"));
  TreeCache cache(*table, *files);
  IRefPtr<TranslationTree> a = cache.GetTranslationTree(7);
  IRefPtr<TranslationTree> b = cache.GetTranslationTree(8);
  EXPECT_EQ(a.Get(), b.Get()) << "one tree for one type";
  EXPECT_EQ(12u, a->Count());
  EXPECT_EQ(
      "Could not find tree filename for device with ID = 9. The device might have been "
      "removed from the network configuration.",
      MessageOf([&] { cache.GetTranslationTree(9); }));

  // The extension adds a module, and a setup and an output to the shared module.
  files->Write(
      false, "ext_meter.xml",
      TreeText("<t:VYR t:SA=\"ModuleObj\" t:H=\"184549376\" t:N=\"MN1\" "
               "t:CI=\"Minimum_Module\"><t:OH><t:H>77</t:H><t:H>167772161</t:H></t:OH>"
               "<t:SH><t:H>78</t:H></t:SH></t:VYR>"
               "<t:VYR t:SA=\"ModuleObj\" t:H=\"500\" t:N=\"MX9\" t:CI=\"Maximum_Module\"/>"));
  files->tick += 1001;
  IRefPtr<TranslationTree> merged = cache.GetTranslationTree(7);
  // a still holds the first tree, so the merged one cannot have been given its address. A changed
  // file gives a new tree, and earlier callers keep theirs.
  ASSERT_NE(a.Get(), merged.Get());
  // The 12 objects and the added 500; the donor's 184549376 is 0x0B000000, which exists already
  // and is merged instead of added.
  EXPECT_EQ(13u, merged->Count());
  VYRObj* added = merged->Find(500);
  ASSERT_TRUE(added);
  EXPECT_EQ(merged->Tree().Get(), added->OwningTree());
  const auto* module = dynamic_cast<const ModuleObj*>(merged->Find(0x0B000000));
  ASSERT_TRUE(module);
  // The module's own handles come first, then the new ones. The donor lists 77 and 167772161,
  // which is 0x0A000001 and already there, so 77 alone is added.
  EXPECT_EQ((HandleList{0x0A000001, 77}), *module->Outputs());
  EXPECT_EQ((HandleList{0x0A000004, 78}), *module->Setups());

  // A register with a stored handle cannot be merged as a module can, so the whole load fails.
  files->Write(false, "ext_meter.xml",
               TreeText("<t:VYR t:SA=\"RegisterObj\" t:H=\"167772161\" t:N=\"again\" "
                        "t:CI=\"Numeric_Register\"/>"));
  files->tick += 2002;
  const std::string path = files->Path(false, "ext_meter.xml").string();
  EXPECT_EQ(
      "FileManager: Extension donor tree contains handle (167772161) already in recipient "
      "tree. Donor tree: " +
          path,
      MessageOf([&] { cache.GetTranslationTree(7); }));
  // Same tick and same files: the failed load is not repeated, and the second caller gets a
  // shorter message.
  EXPECT_EQ("File 'meter.xml' does not exist or does not contain a valid VYR tree.",
            MessageOf([&] { cache.GetTranslationTree(7); }))
      << "no new tree until a file changes";

  files->Write(true, "meter.xml", "<not well formed");
  files->Write(false, "ext_meter.xml", TreeText(""));
  files->tick += 2002;
  const std::string broken = MessageOf([&] { cache.GetTranslationTree(7); });
  // rfind with position 0 tests for a prefix; the reason after it is the parser's own text.
  EXPECT_EQ(0u, broken.rfind("Could not parse tree file '" +
                                 files->Path(true, "meter.xml").string() + "'. Reason: ",
                             0))
      << broken;
}

// A load held open stands only in the way of requests for its own file: another device type's
// requests are answered meanwhile, and the waiting request of the same type gets the tree that
// the load publishes.
TEST_F(DeviceFiles, ConcurrentLoadOfOneFileHoldsUpOnlyItsOwnRequests) {
  rows = {{7, "big.xml", ""}, {8, "small.xml", ""}, {9, "big.xml", ""}};
  fs::copy_file(kData + "/maps/test_meter_tree.xml", files->Path(true, "big.xml"));
  fs::copy_file(kData + "/maps/test_meter_tree.xml", files->Path(true, "small.xml"));
  // entered says that the load has begun, release lets it go on. A promise can be set once, so a
  // second load of big.xml would throw at set_value.
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  TreeCache cache(*table, *files, [&](const ZRString& path, const ZRString& extPath) {
    if (path.View().find("big.xml") != std::string_view::npos) {
      entered.set_value();
      released.wait();
    }
    return TreeFileKind::Load(path, extPath);
  });
  // launch::async gives the request its own thread; a deferred one would not start until its
  // result was asked for.
  auto big = std::async(std::launch::async, [&] { return cache.GetTranslationTree(7); });
  // The next requests have to come while the load is held, so the test waits until it has begun.
  ASSERT_EQ(std::future_status::ready, entered.get_future().wait_for(std::chrono::seconds(10)));
  auto sameFile = std::async(std::launch::async, [&] { return cache.GetTranslationTree(9); });

  auto other = std::async(std::launch::async, [&] { return cache.GetTranslationTree(8); });
  const bool otherAnswered = other.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  const bool sameWaited =
      sameFile.wait_for(std::chrono::milliseconds(50)) == std::future_status::timeout;
  // Released before the expectations, whose results were stored above, so that the held request
  // can finish whatever they show.
  release.set_value();
  EXPECT_TRUE(otherAnswered) << "another file's request waited for the load";
  EXPECT_TRUE(sameWaited) << "a request for the loading file did not wait for its tree";
  if (otherAnswered) {
    EXPECT_EQ(12u, other.get()->Count());
  }
  IRefPtr<TranslationTree> loaded = big.get();
  EXPECT_EQ(loaded.Get(), sameFile.get().Get());
}

TEST(TreeMerge, DonorObjectsThatCannotMerge) {
  RefPtr<ObjList> recipient(new ObjList());
  VYRObjArgs base;
  base.handle = 10;
  base.classId = 511;
  base.parent = 1;
  base.name = "m";
  recipient->Insert(std::make_unique<ModuleObj>(std::move(base), ModuleArgs{}));
  struct Case {
    uint32_t classId, parent;
    const char* what;
  } cases[] = {{512, 1, "not the same type as recipient."},
               {511, 2, "does not have the same parent as recipient."},
               {511, 1, "or recipient invalid class."}};
  // The donor is a plain VYRObj in all three cases. The first two still report class and parent,
  // so those are compared before the kind of object; the third matches in both and fails on the
  // kind.
  for (const auto& c : cases) {
    VYRObjArgs args;
    args.handle = 10;
    args.classId = c.classId;
    args.parent = c.parent;
    args.name = "d";
    const VYRObj plain(std::move(args));
    EXPECT_EQ(std::string("FileManager: Extension donor tree object (10) ") + c.what +
                  " Donor tree: ext.xml",
              MessageOf([&] { MergeDonorObject(*recipient.Get(), "ext.xml", plain); }));
  }
  // Two absent lists give none, not an empty one.
  EXPECT_EQ(nullptr, MergeHandleLists(nullptr, nullptr));
  const HandleList mine{3, 1}, theirs{1, 2};
  // The recipient's order is kept and the shared 1 is not repeated.
  EXPECT_EQ((HandleList{3, 1, 2}), *MergeHandleLists(&mine, &theirs));
  EXPECT_EQ("FileManager: Invalid tree references passed to CombineTrees.",
            MessageOf([&] { FileManager::CombineTrees(recipient, RefPtr<ObjList>(), "x"); }));
}

TEST_F(DeviceFiles, MapsAreSharedCombinedAndRetried) {
  rows = {{7, "", "meter_map.xml"}, {8, "", "meter_map.xml"}, {9, "", ""}};
  MapCache cache(*table, *files);
  EXPECT_EQ(
      "Could not find map filename for device with ID = 9. The device might have been removed "
      "from the network configuration.",
      MessageOf([&] { cache.GetTranslationMap(9); }));
  EXPECT_EQ(NotFound("translator map file", "meter_map.xml", kMissing, kMissing),
            MessageOf([&] { cache.GetTranslationMap(7); }))
      << "never found, so never loaded";

  // The tick need not move here: a map never found is looked for on every call.
  fs::copy_file(kData + "/maps/test_meter.xml", files->Path(true, "meter_map.xml"));
  IRefPtr<TranslationMap> a = cache.GetTranslationMap(7);
  EXPECT_EQ(a.Get(), cache.GetTranslationMap(8).Get());
  EXPECT_EQ(11u, a->Count());

  files->Write(true, "ext_meter_map.xml",
               "<M><ModbusInfo VYRHandle=\"0x0C000001\" Name=\"custom\" ModbusAddress=\"400900\" "
               "RequestType=\"R\" Format=\"UINT16\"/></M>");
  files->tick += 1001;
  IRefPtr<TranslationMap> combined = cache.GetTranslationMap(7);
  EXPECT_NE(a.Get(), combined.Get());
  EXPECT_EQ(12u, combined->Count());
  fs::remove(files->Path(true, "ext_meter_map.xml"));
  files->tick += 1001;
  EXPECT_EQ(11u, cache.GetTranslationMap(7)->Count()) << "the map alone again";

  files->Write(true, "meter_map.xml", "<M><ModbusInfo VYRHandle=\"1\"/></M>");
  // Moved an hour ahead so that the write time differs from the loaded one however coarse the file
  // system's times are.
  fs::last_write_time(
      files->Path(true, "meter_map.xml"),
      fs::last_write_time(files->Path(true, "meter_map.xml")) + std::chrono::hours(1));
  files->tick += 1001;
  const std::string failed = MessageOf([&] { cache.GetTranslationMap(7); });
  EXPECT_EQ(0u, failed.rfind("Failed to load the modbus map file: ", 0)) << failed;
  // Device 8 shares the file and asks at the same tick: it is told of the earlier failure instead
  // of getting the details again.
  EXPECT_EQ("Translator map file 'meter_map.xml' not loaded due to previous error. Will retry.",
            MessageOf([&] { cache.GetTranslationMap(8); }));

  fs::remove(files->Path(true, "meter_map.xml"));
  files->tick += 1001;
  // The missing file replaces the remembered load failure, and unlike that failure it gives the
  // same full message to the next caller too.
  EXPECT_EQ(NotFound("translator map file", "meter_map.xml", kMissing, kMissing),
            MessageOf([&] { cache.GetTranslationMap(7); }));
  EXPECT_EQ(NotFound("translator map file", "meter_map.xml", kMissing, kMissing),
            MessageOf([&] { cache.GetTranslationMap(8); }))
      << "still missing";
}

// A tree or map file that cannot be read says what stands at its name in each directory.
TEST_F(DeviceFiles, FilesThatCannotBeReadSayWhyAndWhere) {
  rows = {{7, "meter.xml", "meter_map.xml"}};
  const struct {
    const char* kind;
    // Puts something at the given path in the first directory; the second stays empty and so
    // reports kMissing.
    std::function<void(const fs::path&)> plant;
    const char* reason;
  } cases[] = {
      {"FIFO", [](const fs::path& p) { ASSERT_EQ(0, ::mkfifo(p.c_str(), 0600)); },
       "not a regular file"},
      {"directory", [](const fs::path& p) { fs::create_directory(p); }, "not a regular file"},
      {"device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
       "not a regular file"},
      {"nothing", [](const fs::path&) {}, kMissing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    for (const char* name : {"meter.xml", "meter_map.xml"}) {
      // Clears what the previous kind left: remove_all takes a directory as well as a file, and a
      // symlink without its target.
      fs::remove_all(files->Path(true, name));
      c.plant(files->Path(true, name));
    }
    TreeCache trees(*table, *files);
    MapCache maps(*table, *files);
    // The second call has to give the full reason again, not a shorter message about an earlier
    // error.
    for (int call = 0; call < 2; ++call) {
      EXPECT_EQ(NotFound("tree file", "meter.xml", c.reason, kMissing),
                MessageOf([&] { trees.GetTranslationTree(7); }));
      EXPECT_EQ(NotFound("translator map file", "meter_map.xml", c.reason, kMissing),
                MessageOf([&] { maps.GetTranslationMap(7); }));
    }
  }
}

}  // namespace
