/*
 * Checks the map from tree handles to Modbus addresses: preparing it against a tree, looking up
 * addresses, and merging another map into it. Tests fill a map first, mostly through a
 * TranslationMapWriter, and then call Prepare with a tree, which marks control handles and spreads
 * exclusions to the registers a module owns. The address index needs no tree and is built on
 * request. Merging reports conflicts by throwing with the name of the source file.
 */
#include "xlvyr/map/translation_map.h"

#include <gtest/gtest.h>

#include "../message_of.h"
#include "../trace_capture.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/host_settings.h"
#include "tools/zrxmsg.h"
#include "vyr/tree/moduleobj.h"
#include "vyr/tree/registerobj.h"
#include "vyr/tree/translationtree.h"

namespace {

std::unique_ptr<TranslationInfo> Entry(uint32_t handle, const char* address) {
  auto e = std::make_unique<ModbusInfo>();
  e->VYRHandle = handle;
  e->ModbusAddress = address;
  return e;
}

// The writer lives only for this call, so none is left open when a test goes on to read the map. A
// failed ASSERT in a helper returns from the helper alone; the test itself continues.
void Insert(const IRefPtr<TranslationMap>& map, std::unique_ptr<TranslationInfo> e) {
  TranslationMapWriter writer(map);
  ASSERT_TRUE(writer.Insert(std::move(e)));
}

// Lists the setups and outputs by handle only. The caller inserts the registers, and their parent,
// not these lists, decides which module owns them.
std::unique_ptr<VYRObj> Module(uint32_t handle, uint32_t parent, HandleList setups,
                               HandleList outputs) {
  VYRObjArgs base;
  base.handle = handle;
  base.classId = 511;
  base.parent = parent;
  base.name = "module";
  ModuleArgs module;
  module.setups = std::make_unique<HandleList>(std::move(setups));
  module.outputs = std::make_unique<HandleList>(std::move(outputs));
  return std::make_unique<ModuleObj>(std::move(base), std::move(module));
}

// Module 0x100 owns 0x101 (setup) and 0x102 (output) and lists 0x201, which module 0x200 owns.
IRefPtr<TranslationTree> Tree() {
  RefPtr<ObjList> list(new ObjList());
  list->Insert(Module(0x100, 1, {0x101}, {0x102, 0x201}));
  list->Insert(std::make_unique<RegisterObj>(0x101, 23, 0x100, "setup", nullptr));
  list->Insert(std::make_unique<RegisterObj>(0x102, 23, 0x100, "output", nullptr));
  list->Insert(Module(0x200, 1, {}, {0x201}));
  list->Insert(std::make_unique<RegisterObj>(0x201, 23, 0x200, "other", nullptr));
  // Handles 0x1000 to 0x101D are plain registers outside both modules. There are enough of them
  // for the 25 exclusions of the bucket test, which need handles that the tree knows.
  for (uint32_t h = 0x1000; h < 0x1000 + 30; ++h) {
    list->Insert(std::make_unique<RegisterObj>(h, 23, 1, "r", nullptr));
  }
  return new TranslationTree(list);
}

TEST(TranslationMap, TraceNames) {
  TranslationMap map;
  EXPECT_EQ("TranslationMap", map.TraceName());
  map.SetTraceName("KT2610_LE");
  EXPECT_EQ("KT2610_LE TranslationMap", map.TraceName());
  // An empty name takes the prefix and its space away again.
  map.SetTraceName("");
  EXPECT_EQ("TranslationMap", map.TraceName());
}

TEST(TranslationMap, PrepareMarksControlHandlesOnceAndFollowsNewTrees) {
  TraceCapture trace;
  IRefPtr<TranslationMap> map(new TranslationMap);
  map->EnableTracing = true;
  auto labelled = Entry(0x1000, "400001");
  labelled->ConfigLabelHandle = 0x1001;
  labelled->ConfigValueHandle = 0x1002;
  labelled->DynamicLabel->SetActiveFormat("$DL");
  labelled->DynamicLabel->SetDeviceLabelHandle(0x1003);
  labelled->DynamicLabel->SetEnumOrdinalHandle(0x1004);
  Insert(map, std::move(labelled));
  // Each of these handles is a control handle by one route only: config label, config value,
  // device label and enumeration ordinal of the entry at 0x1000, then the named label for 0x1005
  // and the exclusion for 0x1006. A route that fails to mark its handle is thus reported by that
  // handle in the loop below.
  for (uint32_t h = 0x1001; h <= 0x1006; ++h) Insert(map, Entry(h, "400002"));
  IRefPtr<ConfigLabelInfo> named(new ConfigLabelInfo("Named"));
  named->SetVYRHandle(0x1005);
  map->ConfigLabelInfos.emplace("Named", named);
  {
    TranslationMapWriter writer(map);
    ASSERT_TRUE(writer.AddExclusion(0x100, 0x1006));
    // The key 0x100 is taken, so the second exclusion is refused and the trace counts one.
    EXPECT_FALSE(writer.AddExclusion(0x100, 0));
  }
  IRefPtr<TranslationTree> tree = Tree();
  ASSERT_TRUE(map->Prepare(tree.Get()));
  for (uint32_t h = 0x1001; h <= 0x1006; ++h) {
    TranslationInfo* e = nullptr;
    ASSERT_TRUE(map->Find(h, e));
    EXPECT_TRUE(e->SetupReg) << std::hex << h;
  }
  // The three tree handles are module 0x100 itself and its own registers 0x101 and 0x102. Take
  // also empties the capture, so each later check sees only new lines.
  EXPECT_EQ(
      "Preparing map.\nInitializing map.\nMarking control handles as setup registers.\n"
      "Config label handle references: 1\nConfig value handle references: 1\n"
      "Active dynamic labels: 1\nNamed config label count: 1\nHandle exclusion count: 1\n"
      "Updating tree references.\nAdding tree handles to exclusion list.\n"
      "Added tree handles: 3\nFinished preparing map.\n",
      trace.Take());

  // The same tree again, or none, is no work: Prepare returns false and traces nothing.
  EXPECT_FALSE(map->Prepare(tree.Get()));
  EXPECT_FALSE(map->Prepare(nullptr));
  EXPECT_EQ("", trace.Take());

  TranslationInfo* e = nullptr;
  ASSERT_TRUE(map->Find(0x1001, e));
  // Clearing the mark by hand shows whether the next Prepare sets it again. The new tree has the
  // same contents but is another object, which is enough to run the tree part once more.
  e->SetupReg = false;
  IRefPtr<TranslationTree> reloaded = Tree();
  ASSERT_TRUE(map->Prepare(reloaded.Get()));
  EXPECT_FALSE(e->SetupReg) << "control handles are marked once";
  EXPECT_EQ(
      "Preparing map.\nUpdating tree references.\nAdding tree handles to exclusion list.\n"
      "Added tree handles: 3\nFinished preparing map.\n",
      trace.Take());
}

TEST(TranslationMap, ExclusionsFollowTheRegistersAModuleOwns) {
  IRefPtr<TranslationMap> map(new TranslationMap);
  {
    TranslationMapWriter writer(map);
    // The exclusion names the module only; its registers 0x101 and 0x102 get the same value 0x1000
    // when the map is prepared.
    writer.AddExclusion(0x100, 0x1000);
  }
  IRefPtr<TranslationTree> tree = Tree();
  ASSERT_TRUE(map->Prepare(tree.Get()));
  const auto& table = map->ExclusionTable();
  EXPECT_EQ(3u, table.Count());
  for (uint32_t h : {0x100u, 0x101u, 0x102u}) {
    ASSERT_TRUE(table.Find(h)) << std::hex << h;
    EXPECT_EQ(0x1000u, *table.Find(h));
  }
  EXPECT_FALSE(table.Contains(0x201)) << "listed, but owned by another module";

  IRefPtr<TranslationMap> unknown(new TranslationMap);
  {
    TranslationMapWriter writer(unknown);
    // 0xFFFFFFF0 is in no tree and is printed as signed, hence the -16 in the message.
    writer.AddExclusion(0xFFFFFFF0, 0);
  }
  const std::string want = "Unknown handle -16 present in HandleExclusionList.";
  EXPECT_EQ(want, MessageOf([&] { unknown->Prepare(tree.Get()); }));
  // Prepared() is true even though the call threw, so it does not tell that the tree part was
  // finished. The next call with the same tree throws again where a completed one would return
  // false.
  EXPECT_TRUE(unknown->Prepared());
  EXPECT_EQ(want, MessageOf([&] { unknown->Prepare(tree.Get()); })) << "tried again";
}

TEST(TranslationMap, ExclusionTableBucketsGrowWithItsItems) {
  // Plain registers bring no further handles with them, so the table holds exactly one item per
  // exclusion. 20 items still use 11 buckets, while 25 need the larger table of 53.
  for (const auto& [items, buckets] : {std::pair{20u, 11u}, {25u, 53u}}) {
    IRefPtr<TranslationMap> map(new TranslationMap);
    {
      TranslationMapWriter writer(map);
      for (uint32_t i = 0; i < items; ++i) writer.AddExclusion(0x1000 + i, 0);
    }
    IRefPtr<TranslationTree> tree = Tree();
    ASSERT_TRUE(map->Prepare(tree.Get()));
    EXPECT_EQ(items, map->ExclusionTable().Count());
    EXPECT_EQ(buckets, map->ExclusionTable().BucketCount()) << items;
  }
}

TEST(TranslationMap, ConcurrentAddressIndexIsBuiltOnceAndTheLaterEntryWins) {
  IRefPtr<TranslationMap> map(new TranslationMap);
  // Two handles of one bucket: the one inserted later comes later in dictionary order.
  uint32_t later = 0x11;
  while (PointerHash(later) % 11 != PointerHash(0x10) % 11) ++later;
  // The order of the two inserts matters: 0x10 goes in second, so it is met last when the index is
  // built and takes the shared address "400001". The 11 in the search above has to match the
  // dictionary's bucket count for the handles to collide.
  Insert(map, Entry(later, "400001"));
  Insert(map, Entry(0x10, "400001"));
  auto configured = Entry(0x20, "400009");
  configured->ConfigValueHandle = 0x30;
  Insert(map, std::move(configured));
  std::vector<RefPtr<AddressDictionary>> seen(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // Each thread writes only its own element of seen, which was sized beforehand, and all are
    // joined before the results are read, so the test needs no lock.
    threads.emplace_back([&, i] { seen[i] = map->GetAddressIndex(); });
  }
  for (auto& t : threads) t.join();
  for (const auto& s : seen) EXPECT_EQ(seen[0].Get(), s.Get()) << "one dictionary";
  EXPECT_EQ(0x10u, seen[0].Get()->at("400001"));
  EXPECT_EQ(0x20u, seen[0].Get()->at("400009"));
  const auto counts = map->GetConfigurableAddressCounts();
  // "400009" is counted for its entry with a config value handle; "400001" has two entries but
  // none with such a handle, so it is absent.
  EXPECT_EQ(1u, counts.Get()->at("400009"));
  EXPECT_EQ(0u, counts.Get()->count("400001"));
}

TEST(TranslationMap, MergeCopiesAndRefusesDuplicates) {
  IRefPtr<TranslationMap> main(new TranslationMap);
  Insert(main, Entry(1, "400001"));
  main->CalcInfoHandles = {7};
  main->TransactionConfig->DatasetAddressBlock.push_back({199, 208, 10});
  IRefPtr<TranslationMap> custom(new TranslationMap);
  auto shared = Entry(2, "400002");
  IRefPtr<XLVYR::DynamicLabel> label = shared->DynamicLabel;
  Insert(custom, std::move(shared));
  custom->CalcInfoHandles = {7, 8};
  // This block starts at 199 like one the main map has, so it is dropped and the main map keeps
  // its end of 208. The block starting at 400 is new and is added.
  custom->TransactionConfig->DatasetAddressBlock.push_back({199, 300, 102});
  custom->TransactionConfig->DatasetAddressBlock.push_back({400, 409, 10});
  custom->EnumInfos.emplace("E", new EnumerationInfo("E"));
  custom->LowSpeedUpdateRate = 5000;
  {
    TranslationMapWriter writer(main);
    writer.Map().Merge(*custom, "custom.xml");
  }
  TranslationInfo* e = nullptr;
  ASSERT_TRUE(main->Find(2, e));
  EXPECT_EQ(label.Get(), e->DynamicLabel.Get()) << "a copy shares the dynamic label";
  // 7 is in both maps and is kept once; only 8 is added.
  EXPECT_EQ((std::vector<uint32_t>{7, 8}), main->CalcInfoHandles);
  ASSERT_EQ(2u, main->TransactionConfig->DatasetAddressBlock.size());
  EXPECT_EQ(208, main->TransactionConfig->DatasetAddressBlock[0].last);
  EXPECT_EQ(400, main->TransactionConfig->DatasetAddressBlock[1].first);
  EXPECT_EQ(30000u, main->LowSpeedUpdateRate) << "settings stay the main map's";

  TranslationMapWriter writer(main);
  // The same map is merged a second time, so handle 2 is a duplicate as well. That the message
  // names E shows that enumerations are compared before handles.
  EXPECT_EQ("Duplicate EnumInfo entry: E in custom.xml",
            MessageOf([&] { writer.Map().Merge(*custom, "custom.xml"); }));
  IRefPtr<TranslationMap> again(new TranslationMap);
  // The address differs from the main map's "400001", so it is the handle alone that makes the
  // duplicate.
  Insert(again, Entry(1, "400003"));
  EXPECT_EQ("Found duplicate handle (1) in x.xml",
            MessageOf([&] { writer.Map().Merge(*again, "x.xml"); }));
  IRefPtr<TranslationMap> excl(new TranslationMap);
  excl->ExclusionList.Insert(5, 0);
  // Both maps hold the same key with the same value, and the merge still refuses it.
  main->ExclusionList.Insert(5, 0);
  EXPECT_EQ("Invalid configuration for HandleExclusionList: duplicate entry for 5 in y.xml",
            MessageOf([&] { writer.Map().Merge(*excl, "y.xml"); }));
}

}  // namespace
