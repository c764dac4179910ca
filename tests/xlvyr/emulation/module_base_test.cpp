/*
 * Drives QEPP_ModuleBase through module creation, input reading, use counting, register lookup and
 * event logging. A test builds a translation tree, makes a cache from it, then asks
 * QEPP_ModuleBase::Create for the module with that cache, that tree and a TestFactory. The module
 * reads its inputs from the cache, so tests change what it sees by storing values there rather
 * than by calling the module. Results are read back from the module, the cache entries, the event
 * sink or the factory's destruction counter.
 */
#include "xlvyr/emulation/module_base.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "../../hex_text.h"
#include "emulation_fixture.h"
#include "tools/zrxmsg.h"

namespace emulation_test {
namespace {

constexpr uint32_t kModule = 100;
constexpr uint32_t kEnable = 217;

// The minimum module 100 over meter registers 201-216 (sources), 217 (Enable), 218 (Reset),
// with one output 301; change adjusts the module before it enters the tree.
IRefPtr<TranslationTree> MinimumTree(const std::function<void(TreeBuilder::ModuleParts&)>& change,
                                     TreeBuilder tree = TreeBuilder()) {
  // Inputs are later pushed in handle order, so an input's index is its handle minus 201: sources
  // take 0 to 15, Enable (217) is 16 and Reset (218) is 17. The cases below rely on these
  // positions.
  for (uint32_t h = 201; h <= 216; ++h) tree.Register(h, kNumericVariableRegister, 0, "Source");
  tree.Register(217, kBooleanRegister, 0, "Enable");
  tree.Register(218, kPulseRegister, 0, "Reset");
  // Handle 219 is not among the default inputs. It exists so that a case can link Enable to a
  // register that is in the tree but has the wrong class.
  tree.Register(219, 23, 0, "A numeric register");
  tree.Register(301, kNumericVariableRegister, kModule, "Minimum 1");
  TreeBuilder::ModuleParts parts;
  parts.handle = kModule;
  for (uint32_t h = 201; h <= 218; ++h) parts.inputs.push_back(h);
  parts.outputs = {301};
  parts.inputClasses = MinimumInputs().Rows;
  parts.inputNames = std::vector<const char*>{"Source", "Enable", "Reset"};
  // Runs after the defaults are filled in and before the module enters the tree, so a case can
  // override or remove a part, and the lists it edits are already there to index.
  change(parts);
  return tree.Module(parts).Build();
}

// Creation has three outcomes here: a module, an exception with an exact text, or a null result
// without an exception, as for class 502. The error and made columns together select which one a
// case expects.
TEST(ModuleBase, ConfigurationErrorsNameTheModuleAndTheHandle) {
  using Parts = TreeBuilder::ModuleParts;
  struct Case {
    const char* what;
    std::function<void(Parts&)> change;
    const char* error;  // null: no exception
    bool made;
  };
  // Changes index into the default lists. For example, inputs[16] = 219 replaces handle 217, so
  // the expected text names 219 as the bad handle, while pop_back drops handle 218 and leaves 17
  // of 18.
  const Case cases[] = {
      {"valid", [](Parts&) {}, nullptr, true},
      {"unlinked inputs anywhere", [](Parts& s) { s.inputs[0] = s.inputs[16] = s.inputs[17] = 0; },
       nullptr, true},
      {"class 502", [](Parts& s) { s.classId = 502; }, nullptr, false},
      {"no input-name list", [](Parts& s) { s.inputNames.reset(); },
       "Invalid module configuration for Minimum Module handle 100.", false},
      {"input classes differ",
       [](Parts& s) {
         (*s.inputClasses)[1] = {1, 1, 1, 23};
       },
       "Invalid module configuration for Minimum Module handle 100.", false},
      {"Enable linked to class 23", [](Parts& s) { s.inputs[16] = 219; },
       "Input linked to invalid VYR register type for Minimum Modules module handle 100. "
       "Bad handle 219.",
       false},
      {"17 of 18 handles", [](Parts& s) { s.inputs.pop_back(); },
       "Required input handles missing for Minimum Modules module handle 100", false},
      {"no input handles", [](Parts& s) { s.inputs.clear(); },
       "Required input handles missing for Minimum Modules module handle 100", false},
      {"handle not in the tree", [](Parts& s) { s.inputs[3] = 999; },
       "Input handle not found in VYR tree for Minimum Modules module handle 100. "
       "Missing handle 999.",
       false},
      {"input linked to a module", [](Parts& s) { s.inputs[2] = kModule; },
       "Input linked to invalid VYR class for Minimum Modules module handle 100. Bad handle 100.",
       false},
      {"wrong input name", [](Parts& s) { (*s.inputNames)[1] = "Enabled"; },
       "Invalid input name for Minimum Modules module handle 100.  Should be Enable", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestFactory test;
    const IRefPtr<TranslationTree> tree = MinimumTree(c.change);
    // The cache is new for each case because creating a module marks its output entries in it; a
    // shared cache could carry marks from an earlier case.
    const IRefPtr<XLVYR::Cache> cache = MakeCache(tree);
    if (c.error != nullptr) {
      try {
        QEPP_ModuleBase::Create(kModule, cache, tree, test.factory);
        // Reached only if Create returns normally. Without it, a configuration that is wrongly
        // accepted would pass unnoticed.
        ADD_FAILURE() << "no exception";
      } catch (const ZRXmsg& e) {
        // The whole text is compared, including spacing: the wrong-name message has two blanks
        // before "Should be".
        EXPECT_EQ(e.Message().Str(), c.error);
      }
      continue;
    }
    const IRefPtr<QEPP_ModuleBase> module =
        QEPP_ModuleBase::Create(kModule, cache, tree, test.factory);
    EXPECT_EQ(static_cast<bool>(module), c.made);
    // A null module is a valid outcome for class 502, and the checks below dereference it.
    if (!module) continue;
    EXPECT_EQ(module->Handle(), kModule);
    EXPECT_EQ(module->Inputs().size(), 18u);
    EXPECT_EQ(module->Outputs(), std::vector<uint32_t>{301});
    // The output entry points at the module and is answered from the cache.
    const XLVYR::CacheValue* out = cache->Find(301);
    // ASSERT rather than EXPECT, because the next lines dereference the entry. A failure here
    // leaves the whole test, so later cases do not run.
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->Module, module.Get());
    // Equality, not a bit test: a further flag on the entry would fail too.
    EXPECT_EQ(out->Flags, XLVYR::CacheFlagModule | XLVYR::CacheFlagAnswerFromCache);
  }
}

// Both handles must give a null module quietly; an exception from Create would fail the test.
TEST(ModuleBase, HandlesThatAreNoModuleMakeNoModule) {
  TestFactory test;
  const IRefPtr<TranslationTree> tree = MinimumTree([](TreeBuilder::ModuleParts&) {});
  const IRefPtr<XLVYR::Cache> cache = MakeCache(tree);
  EXPECT_FALSE(QEPP_ModuleBase::Create(201, cache, tree, test.factory));   // a register
  EXPECT_FALSE(QEPP_ModuleBase::Create(4242, cache, tree, test.factory));  // nothing
}

// A module of class 512 (no input check) with inputs 1-6; handle 0 is input 0, 9 has no entry.
struct InputFixture {
  // Members are destroyed in reverse order, so the factory and its counters outlive the module,
  // cache and tree declared after it. Keep it first.
  TestFactory test;
  IRefPtr<TranslationTree> tree;
  IRefPtr<XLVYR::Cache> cache;
  IRefPtr<QEPP_ModuleBase> module;

  InputFixture() {
    TreeBuilder b;
    // Index and handle agree for 0 to 5, but index 6 is handle 9. Seven inputs in all, so index 7
    // is the first one past the end.
    b.SimpleModule(50, kMaximumClass, {0, 1, 2, 3, 4, 5, 9}, {});
    tree = b.Build();
    cache = MakeCache(tree);
    StoreNotAvailable(*cache, 1);
    StoreValue<UnsignedType>(*cache, 2, 0u);
    StoreValue<UnsignedType>(*cache, 3, 7u);
    StoreValue<Float64Type>(*cache, 4, 0.75);
    StoreValue<Float64Type>(*cache, 5, -1.5);
    module = QEPP_ModuleBase::Create(50, cache, tree, test.factory);
  }
};

// Missing and unreadable inputs differ: an unlinked input, one without a cache entry or an index
// past the end counts as true, while an entry holding an exception counts as false.
TEST(ModuleBase, IsInputTrueReadsNumbersAndTreatsMissingInputsAsTrue) {
  InputFixture f;
  ASSERT_TRUE(f.module);
  const struct {
    uint32_t index;
    bool expected;
  } cases[] = {
      {0, true},   // unlinked
      {1, false},  // code 5, not a number
      {2, false},  // 0
      {3, true},   // 7
      {4, false},  // 0.75: integer part 0
      {5, true},   // -1.5
      {6, true},   // no cache entry
      {7, true},   // past the inputs
      {99, true},
  };
  for (const auto& c : cases) EXPECT_EQ(f.module->IsInputTrue(c.index), c.expected) << c.index;
}

// A floating value is true when its whole integer part is not 0, also when the part's low 32
// bits are 0.
TEST(ModuleBase, IsInputTrueReadsTheWholeIntegerPartOfAFloatingValue) {
  // 4294967296 is 2^32, so keeping 32 bits would leave 0 and answer false. 1e20 and infinity
  // exceed even a 64-bit integer, where a plain C++ conversion is undefined, and NaN has no
  // integer part and must give false.
  const struct {
    double value;
    bool expected;
  } cases[] = {
      {4294967296.0, true},  {-4294967296.0, true},
      {1e20, true},          {std::numeric_limits<double>::infinity(), true},
      {0.999, false},        {-0.5, false},
      {std::nan(""), false}, {4294967297.5, true},
  };
  for (const auto& c : cases) {
    InputFixture f;
    ASSERT_TRUE(f.module);
    StoreValue<Float64Type>(*f.cache, 4, c.value);
    EXPECT_EQ(f.module->IsInputTrue(4), c.expected) << c.value;
  }
  InputFixture f;
  // 2^32 is a power of two and so exact in a 32-bit float; the same rule must hold for the
  // narrower type.
  StoreValue<Float32Type>(*f.cache, 4, 4294967296.0f);
  EXPECT_TRUE(f.module->IsInputTrue(4));
}

// HasInputChanged compares the input with the caller's last value and stores the new one through
// the reference. When there is no number to read, it returns the default and leaves last alone, so
// a later reading is still compared with the last real one. A step down, 5 to 0, counts as a
// change.
TEST(ModuleBase, HasInputChangedSeesCounterSteps) {
  InputFixture f;
  ASSERT_TRUE(f.module);
  const struct {
    const char* what;
    uint32_t index;
    uint32_t value;  // stored into input 3 first (unless index differs)
    uint32_t last;
    bool defaultValue;
    bool expected;
    uint32_t lastAfter;
  } cases[] = {
      {"unlinked gives the default", 0, 0, 11, true, true, 11},
      {"unlinked, default false", 0, 0, 11, false, false, 11},
      {"code 5 gives the default", 1, 0, 11, true, true, 11},
      {"no entry gives the default", 6, 0, 11, false, false, 11},
      {"4 -> 4", 3, 4, 4, true, false, 4},
      {"4 -> 5", 3, 5, 4, false, true, 5},
      {"5 -> 0", 3, 0, 5, false, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Only the cases on input 3 store a value; the others use what the fixture put there.
    if (c.index == 3) StoreValue<UnsignedType>(*f.cache, 3, c.value);
    uint32_t last = c.last;
    EXPECT_EQ(f.module->HasInputChanged(c.index, last, c.defaultValue), c.expected);
    EXPECT_EQ(last, c.lastAfter);
  }
  // A floating value is truncated.
  uint32_t last = 0;
  // Input 5 holds -1.5, which truncates to -1. That differs from 0, so the call reports a change
  // and last receives the unsigned form of -1, which the cast below turns back.
  EXPECT_TRUE(f.module->HasInputChanged(5, last, false));
  EXPECT_EQ(static_cast<int32_t>(last), -1);
}

TEST(ModuleBase, SourceUseCountsRiseAndFallWithTheEnabledState) {
  InputFixture f;
  ASSERT_TRUE(f.module);
  // The cast is unchecked and relies on the test factory making TestModule objects;
  // UpdateSourceUse is called through that type.
  auto& m = static_cast<TestModule&>(*f.module);
  // Dereferences the entry without a null check, so use it only for handles that have one, here 1
  // to 5.
  auto uses = [&](uint32_t h) { return f.cache->Find(h)->UseCount; };
  // The arguments are the enabled state, the first input index and the number of inputs; 0 and 7
  // cover the whole list.
  m.UpdateSourceUse(false, 0, 7);  // disabled from the start: nothing
  EXPECT_EQ(uses(2), 0u);
  m.UpdateSourceUse(true, 0, 7);
  m.UpdateSourceUse(true, 0, 7);  // still enabled: counted once
  for (uint32_t h : {1u, 2u, 3u, 4u, 5u}) EXPECT_EQ(uses(h), 1u) << h;
  f.cache->Find(2)->UseCount = 0;  // lowered by someone else meanwhile
  m.UpdateSourceUse(false, 0, 7);
  EXPECT_EQ(uses(2), 0u);  // stays 0, never wraps
  for (uint32_t h : {1u, 3u, 4u, 5u}) EXPECT_EQ(uses(h), 0u) << h;
  // Only the given range counts.
  m.UpdateSourceUse(true, 3, 2);
  // First index 3 and count 2 cover indexes 3 and 4, so input 5 keeps its 0.
  EXPECT_EQ(uses(3), 1u);
  EXPECT_EQ(uses(4), 1u);
  EXPECT_EQ(uses(5), 0u);
}

TEST(ModuleBase, FindRegisterByNameSearchesSetupsThenOutputsByName) {
  TestFactory test;
  TreeBuilder b;
  b.Register(11, 23, 60, "Staleness Threshold").Register(12, 23, 60, "Maximum 1");
  b.Register(13, 23, 60, "Maximum 10").Register(14, 23, 60, "Maximum 2");
  TreeBuilder::ModuleParts parts;
  parts.handle = 60;
  parts.classId = kMaximumClass;
  // Handle 14 comes after the missing 404, so finding "Maximum 2" also shows that an unknown
  // handle is skipped and does not end the search.
  parts.setups = {11, 404, 14};  // 404 is not in the tree
  // Listed against handle order, so the result tells list order from handle order: "Maximum 1"
  // also matches "Maximum 10", and 13 wins although 12 is the exact name.
  parts.outputs = {13, 12};
  const IRefPtr<TranslationTree> tree = b.Module(parts).Build();
  const IRefPtr<XLVYR::Cache> cache = MakeCache(tree);
  const IRefPtr<QEPP_ModuleBase> module = QEPP_ModuleBase::Create(60, cache, tree, test.factory);
  ASSERT_TRUE(module);
  // Turns a null result into 0, which stands for "not found" in the checks below.
  auto handleOf = [&](const char* text) {
    RegisterObj* r = module->FindRegisterByName(text, tree);
    return r ? r->Handle() : 0u;
  };
  EXPECT_EQ(handleOf("Staleness Threshold"), 11u);
  EXPECT_EQ(handleOf(" Maximum 1"), 0u);  // the leading blank is part of the text
  EXPECT_EQ(handleOf("Maximum 1"), 13u);  // outputs in order: "Maximum 10" first
  EXPECT_EQ(handleOf("Maximum 2"), 14u);  // setups before outputs
  EXPECT_EQ(handleOf("maximum"), 0u);     // case-sensitive
}

// A device with an event log register 400 and, when cutoff is set, a "Cutoff" register.
struct EventFixture {
  TestFactory test;
  IRefPtr<TranslationTree> tree;
  IRefPtr<XLVYR::Cache> cache;
  IRefPtr<QEPP_ModuleBase> module;

  // The cutoff text becomes the register's value; null leaves the register out altogether, which
  // is a different case from a value that is no number.
  explicit EventFixture(const char* cutoff, bool eventLog = true) {
    TreeBuilder b;
    if (eventLog) b.Register(400, 31, 0, "Event Log");
    if (cutoff != nullptr) b.Register(401, 23, 0, "Event Priority Cutoff", cutoff);
    b.SimpleModule(50, kMaximumClass, {}, {});
    tree = b.Build();
    cache = MakeCache(tree, 17);
    module = QEPP_ModuleBase::Create(50, cache, tree, test.factory);
  }
  // Returns the number of events captured since the fixture was made, not just by this call, so a
  // second call would add to the first.
  size_t Log(uint8_t priority) {
    static_cast<TestModule&>(*module).LogEvent(1700000123.0, priority, 0x1234, "Cause", 0x56,
                                               "Effect text");
    return test.sink.events.size();
  }
};

// The comparison is strict: a priority equal to the cutoff is dropped. A cutoff of 300 becomes 300
// - 256 = 44, so priority 45 is written. Without an event log even priority 200 goes nowhere.
TEST(ModuleBase, EventsAboveTheCutoffOnly) {
  const struct {
    const char* what;
    const char* cutoff;
    bool eventLog;
    uint8_t priority;
    bool written;
    uint8_t cutoffAfter;
  } cases[] = {
      {"cutoff register 5, priority 5", "5", true, 5, false, 5},
      {"cutoff register 5, priority 6", "5", true, 6, true, 5},
      {"no cutoff register, priority 5", nullptr, true, 5, false, 5},
      {"no cutoff register, priority 6", nullptr, true, 6, true, 5},
      {"cutoff register 2, priority 3", "2", true, 3, true, 2},
      {"cutoff 300 keeps its low 8 bits", "300", true, 45, true, 44},
      {"a cutoff that is no number is 5", "\"high\"", true, 5, false, 5},
      {"no event log", nullptr, false, 200, false, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The cache remembers the log handle and cutoff once looked up, so a case needs its own
    // fixture for its registers to count.
    EventFixture f(c.cutoff, c.eventLog);
    ASSERT_TRUE(f.module);
    EXPECT_EQ(f.Log(c.priority), c.written ? 1u : 0u);
    // Set even when no event log was found, where the handle stays 0.
    EXPECT_TRUE(f.cache->EventLogLookedUp);
    EXPECT_EQ(f.cache->EventCutoff, c.cutoffAfter);
    EXPECT_EQ(f.cache->EventLogHandle, c.eventLog ? 400u : 0u);
  }
}

TEST(ModuleBase, AnEventCarriesItsFieldsInOrderWithTheTextsCountingTheirZero) {
  EventFixture f(nullptr);
  ASSERT_TRUE(f.module);
  // Must hold before the first event is indexed below.
  ASSERT_EQ(f.Log(9), 1u);
  const RecordingSink::Event& e = f.test.sink.events[0];
  EXPECT_EQ(e.translator, "KT2610_LE");
  EXPECT_EQ(e.handle, 400u);
  EXPECT_EQ(e.device, 17u);
  // The time is handed to the sink beside the event structure and is not among its bytes.
  EXPECT_EQ(e.time, 1700000123.0);
  // The event structure: priority 9, state 0, cause handle 0x1234, "Cause\0" (6 characters),
  // effect handle 0x56, "Effect text\0" (12 characters).
  EXPECT_EQ(hex_text::Hex(e.bytes),
            "72 61 09 60 62 12 34 FA 66 43 61 75 73 65 00 61 56 FA CC 45 66 66 65 63 74 20 74 "
            "65 78 74 00 F3");
}

TEST(ModuleBase, PassTimeIsTheWholeSecondOfThePassStart) {
  InputFixture f;
  ASSERT_TRUE(f.module);
  // The fraction .875 is exact in binary and above one half, so rounding to nearest would give
  // 1700000124 and fail.
  f.cache->Statistics.LastCalcTimeStampThread = 1700000123.875;
  EXPECT_EQ(f.module->GetPassTime(), 1700000123.0);
}

TEST(ModuleBase, TheCacheKeepsItsModulesAliveAndFreesThemWithIt) {
  TestFactory test;
  TreeBuilder b;
  b.SimpleModule(50, kMaximumClass, {}, {501, 502});
  const IRefPtr<TranslationTree> tree = b.Build();
  {
    IRefPtr<XLVYR::Cache> cache = MakeCache(tree);
    IRefPtr<QEPP_ModuleList> list(new QEPP_ModuleList());
    // The new module is passed as a temporary, so the test keeps no reference of its own that
    // would hold it alive past the cache.
    list->AddModule(QEPP_ModuleBase::Create(50, cache, tree, test.factory));
    ASSERT_TRUE(list->Sequence(tree));
    cache->ModuleList = IRefPtr<RefBase>(list.Get());
    list = nullptr;  // the engine and the set-up let go; a request still holds the cache
    EXPECT_EQ(test.destroyed.load(), 0);
    // Declared after the cache pointer, so at the end of the block the guard unlocks before the
    // last reference goes. The other order would unlock a mutex inside a destroyed cache.
    std::lock_guard<CountingRecursiveLock> guard(cache->Lock);
    EXPECT_NE(cache->Find(501)->Module, nullptr);
    EXPECT_EQ(cache->Find(501)->Module->Handle(), 50u);
  }
  // Exactly one destruction also shows that the module holds no counted reference that keeps its
  // cache, and so itself, alive.
  EXPECT_EQ(test.destroyed.load(), 1);  // the destructor ran with the last cache reference
}

}  // namespace
}  // namespace emulation_test
