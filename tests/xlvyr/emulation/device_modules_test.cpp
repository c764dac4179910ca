/*
 * Checks how CreateDeviceModules turns module handles into a list in running order, and how it
 * reports handles it cannot use. On success the returned list is also the one the cache holds; on
 * failure a ZRXmsg carries the reason and the cache has no list. Both tests build a tree, make a
 * cache from it, and pass the two in with a test factory that supplies the modules.
 */
#include "xlvyr/emulation/device_modules.h"

#include <gtest/gtest.h>

#include "emulation_fixture.h"
#include "tools/zrxmsg.h"

namespace emulation_test {
namespace {

// A module whose validation answers false without saying why.
class RefusingModule : public TestModule {
 public:
  bool ValidateConfiguration(const IRefPtr<TranslationTree>&) override { return false; }
};

TEST(DeviceModules, ASequencedListIsKeptByTheCache) {
  TestFactory test;
  TreeBuilder b;
  b.Register(900, kNumericVariableRegister, 0, "Meter value");
  // Module 20 reads register 101, which module 10 writes, so 10 must run first although the
  // handles are passed as {20, 10}.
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
  // The cached output register must point to the very module object in the list, not to another
  // one with the same handle.
  EXPECT_EQ(cache->Find(201)->Module, list->Find(20));
}

// A set-up that fails says which module failed, its class and why; the cache keeps no list.
TEST(DeviceModules, AModuleThatCannotBeMadeOrAListThatCannotBeOrderedIsNamedWithItsReason) {
  const struct {
    const char* what;
    // Module 10 is sound, so where it comes first the message must name the later handle that
    // failed.
    std::vector<uint32_t> handles;
    const char* error;
  } cases[] = {
      {"an event-log module",
       {10, 30},
       "Module handle 30 (class 522, EventLogController_Module): no emulated module is made for "
       "its class."},
      {"a diagnostics class the factory lacks",
       {50},
       "Module handle 50 (class 525, Diagnostics_Module): no emulated module is made for its "
       "class."},
      {"not in the tree", {10, 99}, "Module handle 99: the tree has no object of that handle."},
      {"an event-log register",
       {10, 60},
       "Module handle 60 (class 31, EventLog_Register): not a module object."},
      {"refused", {70}, "Module handle 70 (class 511, Minimum_Module): its set-up was refused."},
      {"a cycle",
       {40, 41},
       "Module handle 40 (class 512, Maximum_Module): input handle 411 comes from module handle "
       "41 in a loop without a feedback module."},
      {"an input that is no register",
       {10, 42},
       "Module handle 42 (class 512, Maximum_Module): input handle 10 is no register of the "
       "tree."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestFactory test;
    test.factory.Register(kMinimumClass, [] { return new RefusingModule(); });
    // One tree serves all cases; the unusable modules in it do no harm unless their handles are
    // asked for.
    TreeBuilder b;
    b.SimpleModule(10, kMaximumClass, {}, {101});
    b.SimpleModule(30, 522, {}, {});
    // Module 40 reads 411 from module 41, which reads 401 from module 40, so neither can run
    // first.
    b.SimpleModule(40, kMaximumClass, {411}, {401});
    b.SimpleModule(41, kMaximumClass, {401}, {411});
    b.SimpleModule(42, kMaximumClass, {10}, {});
    b.SimpleModule(50, 525, {}, {});
    b.Register(60, 31, 0, "Event Log");
    b.SimpleModule(70, kMinimumClass, {}, {});
    const IRefPtr<TranslationTree> tree = b.Build();
    const IRefPtr<XLVYR::Cache> cache = MakeCache(tree);
    // Stays empty if nothing is thrown, which fails the comparison below because every case
    // expects a message.
    std::string error;
    try {
      XLVYR::CreateDeviceModules(c.handles, cache, tree, test.factory);
    } catch (const ZRXmsg& e) {
      error = e.Message().Str();
    }
    EXPECT_EQ(error, c.error);
    EXPECT_FALSE(cache->ModuleList);
  }
}

}  // namespace
}  // namespace emulation_test
