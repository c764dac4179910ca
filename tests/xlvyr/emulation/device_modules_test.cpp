#include "xlvyr/emulation/device_modules.h"

#include <gtest/gtest.h>

#include "emulation_fixture.h"

namespace emulation_test {
namespace {

TEST(DeviceModules, ASequencedListIsKeptByTheCache) {
  TestFactory test;
  TreeBuilder b;
  b.Register(900, kNumericVariableRegister, 0, "Meter value");
  b.SimpleModule(20, kMaximumClass, {101}, {201});
  b.SimpleModule(10, kMaximumClass, {900}, {101});
  const IRefPtr<TranslationTree> tree = b.Build();
  const IRefPtr<XLVYR::Cache> cache = MakeCache(tree);
  IRefPtr<QEPP_ModuleList> list = XLVYR::CreateDeviceModules({20, 10}, cache, tree, test.factory);
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->Sequenced());
  ASSERT_EQ(list->Execution().size(), 2u);
  EXPECT_EQ(list->Execution()[0]->Handle(), 10u);
  EXPECT_EQ(cache->ModuleList.Get(), list.Get());
  std::lock_guard<CountingRecursiveLock> guard(cache->Lock);
  EXPECT_EQ(cache->Find(201)->Module, list->Find(20));
}

TEST(DeviceModules, AModuleThatCannotBeMadeOrAListThatCannotBeOrderedGivesNone) {
  const struct {
    const char* what;
    std::vector<uint32_t> handles;
  } cases[] = {
      {"class 502", {10, 30}},
      {"not in the tree", {10, 99}},
      {"a cycle", {40, 41}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestFactory test;
    TreeBuilder b;
    b.SimpleModule(10, kMaximumClass, {}, {101});
    b.SimpleModule(30, 502, {}, {});
    b.SimpleModule(40, kMaximumClass, {411}, {401});
    b.SimpleModule(41, kMaximumClass, {401}, {411});
    const IRefPtr<TranslationTree> tree = b.Build();
    const IRefPtr<XLVYR::Cache> cache = MakeCache(tree);
    EXPECT_FALSE(XLVYR::CreateDeviceModules(c.handles, cache, tree, test.factory));
    EXPECT_FALSE(cache->ModuleList);
  }
}

}  // namespace
}  // namespace emulation_test
