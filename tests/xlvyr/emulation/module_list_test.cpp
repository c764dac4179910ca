/*
 * Checks the order in which a module list runs its modules, and the cases where it refuses to make
 * one. A test describes registers and modules in a TreeBuilder; ListFixture builds the tree, makes
 * a cache and the modules from it and adds them to a list in the given order. Sequence then
 * follows the links from inputs back to the modules that feed them, and Execution gives the
 * resulting order, which Order turns into handles.
 */
#include "xlvyr/emulation/module_list.h"

#include <gtest/gtest.h>

#include "emulation_fixture.h"
#include "tools/zrxmsg.h"

namespace emulation_test {
namespace {

// Modules made in the order given and added to a new list.
struct ListFixture {
  // Declared first and so destroyed last, after the list has let go of the modules made with its
  // factory.
  TestFactory test;
  IRefPtr<TranslationTree> tree;
  IRefPtr<XLVYR::Cache> cache;
  IRefPtr<QEPP_ModuleList> list{new QEPP_ModuleList()};

  ListFixture(TreeBuilder& b, const std::vector<uint32_t>& handles) : tree(b.Build()) {
    cache = MakeCache(tree);
    for (uint32_t h : handles) {
      IRefPtr<QEPP_ModuleBase> m = QEPP_ModuleBase::Create(h, cache, tree, test.factory);
      EXPECT_TRUE(m) << h;
      list->AddModule(m);
    }
  }
  std::vector<uint32_t> Order() const {
    std::vector<uint32_t> out;
    for (QEPP_ModuleBase* m : list->Execution()) out.push_back(m->Handle());
    return out;
  }
};

TEST(ModuleList, AnEmptyListSequences) {
  TreeBuilder b;
  ListFixture f(b, {});
  EXPECT_TRUE(f.list->Sequence(f.tree));
  EXPECT_TRUE(f.list->Sequenced());
  EXPECT_TRUE(f.list->Execution().empty());
}

TEST(ModuleList, EqualRanksRunByBucketThenByOrderOfAdding) {
  // Handles and their buckets (h XOR h >> 3) mod 11: 1 -> 1, 12 -> 2, 3 -> 3, 14 -> 4; 2, 12
  // and 27 share bucket 2.
  const struct {
    std::vector<uint32_t> added;
    std::vector<uint32_t> order;
  } cases[] = {
      {{12, 1}, {1, 12}},         {{1, 12}, {1, 12}},
      {{14, 3}, {3, 14}},         {{27, 2, 12}, {27, 2, 12}},
      {{12, 27, 2}, {12, 27, 2}}, {{14, 12, 3, 1, 27}, {1, 12, 27, 3, 14}},
  };
  for (const auto& c : cases) {
    TreeBuilder b;
    // Without inputs or outputs the modules have equal rank, which leaves the order to the
    // buckets. Adding 14, 12, 3, 1, 27 gives buckets 4, 2, 3, 1, 2 and so the order 1, 12, 27, 3,
    // 14: 12 precedes 27 because it was added first.
    for (uint32_t h : c.added) b.SimpleModule(h, kMaximumClass, {}, {});
    ListFixture f(b, c.added);
    ASSERT_TRUE(f.list->Sequence(f.tree));
    EXPECT_EQ(f.Order(), c.order);
  }
}

TEST(ModuleList, ModulesRunAfterTheModulesThatFeedThem) {
  // 30 <- 20 <- 10 <- meter register 900; 5 is fed by 30 and by the meter.
  TreeBuilder b;
  b.Register(900, kNumericVariableRegister, 0, "Meter value");
  // Input handle 0 is an unlinked input and does not stop the sequencing. Module 5 has to wait for
  // its latest feeder, 30, although the meter register alone would let it run early.
  b.SimpleModule(5, kMaximumClass, {0, 900, 301}, {51});
  b.SimpleModule(30, kMaximumClass, {201}, {301});
  b.SimpleModule(20, kMaximumClass, {101}, {201});
  b.SimpleModule(10, kMaximumClass, {900}, {101});
  ListFixture f(b, {5, 30, 20, 10});
  ASSERT_TRUE(f.list->Sequence(f.tree));
  EXPECT_EQ(f.Order(), (std::vector<uint32_t>{10, 20, 30, 5}));
  // A sequenced list takes no more modules: even a stored handle, which could be replaced before
  // sequencing, is refused.
  EXPECT_THROW(f.list->AddModule(QEPP_ModuleBase::Create(10, f.cache, f.tree, f.test.factory)),
               ZRXmsg);
  EXPECT_TRUE(f.list->Sequence(f.tree));  // already sequenced
}

TEST(ModuleList, AFeedbackModuleRanksFirstAndBreaksLoops) {
  // Feedback 40 fed by rank-2 module 20 still runs first; module 6 fed by it has rank 1.
  {
    TreeBuilder b;
    b.Register(900, kNumericVariableRegister, 0, "Meter value");
    b.SimpleModule(10, kMaximumClass, {900}, {101});
    b.SimpleModule(20, kMaximumClass, {101}, {201});
    b.SimpleModule(40, kFeedbackClass, {201}, {401});
    b.SimpleModule(6, kMaximumClass, {401}, {61});
    ListFixture f(b, {10, 20, 40, 6});
    ASSERT_TRUE(f.list->Sequence(f.tree));
    // 10 and 6 both have rank 1; their buckets are 0 and 6, so 10 runs first.
    EXPECT_EQ(f.Order(), (std::vector<uint32_t>{40, 10, 6, 20}));
  }
  // Minimum A fed by maximum B and B by A: a cycle.
  {
    TreeBuilder b;
    b.SimpleModule(1, kMaximumClass, {21}, {11});
    b.SimpleModule(2, kMaximumClass, {11}, {21});
    ListFixture f(b, {1, 2});
    EXPECT_FALSE(f.list->Sequence(f.tree));
    // A failed sequencing leaves no partial order behind.
    EXPECT_FALSE(f.list->Sequenced());
    EXPECT_TRUE(f.list->Execution().empty());
  }
  // With a feedback module between them the loop's value travels one pass late.
  {
    TreeBuilder b;
    b.SimpleModule(1, kMaximumClass, {31}, {11});
    b.SimpleModule(2, kMaximumClass, {11}, {21});
    b.SimpleModule(3, kFeedbackClass, {21}, {31});
    ListFixture f(b, {1, 2, 3});
    ASSERT_TRUE(f.list->Sequence(f.tree));
    EXPECT_EQ(f.Order(), (std::vector<uint32_t>{3, 1, 2}));
  }
}

TEST(ModuleList, DanglingInputsAndMissingModulesFail) {
  const struct {
    const char* what;
    std::function<void(TreeBuilder&)> build;
  } cases[] = {
      {"input not in the tree",
       [](TreeBuilder& b) { b.SimpleModule(1, kMaximumClass, {777}, {}); }},
      {"input is a module",
       [](TreeBuilder& b) {
         // Handle 2 exists, but as a module; an input has to name a register.
         b.SimpleModule(1, kMaximumClass, {2}, {});
         b.SimpleModule(2, kMaximumClass, {}, {});
       }},
      {"module fed by itself",
       [](TreeBuilder& b) { b.SimpleModule(1, kMaximumClass, {11}, {11}); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TreeBuilder b;
    c.build(b);
    ListFixture f(b, {1});
    EXPECT_FALSE(f.list->Sequence(f.tree));
  }
  // A module that the tree the list is sequenced against does not hold.
  TreeBuilder b;
  b.SimpleModule(1, kMaximumClass, {}, {});
  ListFixture f(b, {1});
  EXPECT_FALSE(f.list->Sequence(TreeBuilder().Build()));
}

TEST(ModuleList, AddingUnderAStoredHandleReplacesTheModule) {
  TreeBuilder b;
  b.SimpleModule(1, kMaximumClass, {}, {});
  ListFixture f(b, {1});
  f.list->AddModule(QEPP_ModuleBase::Create(1, f.cache, f.tree, f.test.factory));
  // The fixture kept no pointer to the first module, so the list held its last reference and
  // replacing it destroys it at once.
  EXPECT_EQ(f.test.destroyed.load(), 1);
  EXPECT_EQ(f.list->Count(), 1u);
}

}  // namespace
}  // namespace emulation_test
