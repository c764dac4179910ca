/*
 * Tests the external modules, whose outputs change through Invoke calls instead of being computed
 * from inputs. MakeTree describes four modules with one output each: two pulse modules, a boolean
 * and a numeric one. Each test builds a Rig from such a tree, then compares starting values,
 * replies to calls, stored outputs and logged events. Writes go through a module's output handle
 * and a method number, with the argument allocated in an arena of the caller.
 */
#include "xlvyr/emulation/external_modules.h"

#include <gtest/gtest.h>

#include <functional>

#include "module_classes_fixture.h"

namespace classes_test {
namespace {

constexpr uint32_t kPulseModule = 500;
constexpr uint32_t kPulseOutput = 501;
constexpr uint32_t kQuietPulseModule = 505;  // no EvPriority register: priority 0
constexpr uint32_t kQuietPulseOutput = 506;
constexpr uint32_t kBooleanModule = 510;
constexpr uint32_t kSwitch = 511;
constexpr uint32_t kNumericModule = 520;
constexpr uint32_t kNumber = 521;

// Initial texts for the two writable registers; null leaves the register without a value.
struct Values {
  const char* switchValue = nullptr;
  const char* numberValue = nullptr;
};

IRefPtr<TranslationTree> MakeTree(const Values& values = {}) {
  Tree t;
  // The EvPriority register takes the handle after the output, for example 502 for output 501, so
  // output + 1 must stay free in the handle constants. With a null priority neither the register
  // nor the setup entry is made.
  const auto add = [&](uint32_t module, uint32_t classId, uint32_t output, uint32_t outputClass,
                       const char* name, const char* value, const char* priority) {
    t.Reg(output, outputClass, module, name, value);
    Tree::ModuleDef m;
    m.handle = module;
    m.classId = classId;
    m.outputs = {output};
    if (priority != nullptr) {
      t.Reg(output + 1, kNumeric, module, "EvPriority", priority);
      m.setups = {output + 1};
    }
    t.Module(m);
  };
  add(kPulseModule, 544, kPulseOutput, kPulse, "EP1 Trigger", nullptr, "6");
  add(kQuietPulseModule, 544, kQuietPulseOutput, kPulse, "EP2 Trigger", nullptr, nullptr);
  // 262 is 256 + 6; the module is expected to report 6, the low byte.
  add(kBooleanModule, 545, kSwitch, kBoolean, "EB1 Switch", values.switchValue, "262");  // 6
  add(kNumericModule, 546, kNumber, kNumeric, "EN1 Number", values.numberValue, "6");
  // Priority 6 lies above this cutoff and gets its events logged, while the quiet pulse module's 0
  // does not.
  t.EventLog(5000, nullptr);  // the cutoff is 5
  return t.Build();
}

const std::vector<uint32_t> kModules = {kPulseModule, kQuietPulseModule, kBooleanModule,
                                        kNumericModule};

TEST(ExternalModules, StartingValuesFromTheTree) {
  // NaN marks "not available" in the tables. It compares unequal even to itself, so such rows need
  // the isnan branch instead of EXPECT_EQ.
  const double na = std::nan("");
  const struct {
    Values values;
    DUQKind switchKind;
    double switchValue;
    double number;  // NaN: not available
  } cases[] = {
      {{}, DUQKind::BooleanType, 0, na},
      {{"true", "12.5"}, DUQKind::BooleanType, 1, 12.5},
      {{"5", "7u"}, DUQKind::BooleanType, 0, 7},  // a number is no boolean
      {{"false", "\"text\""}, DUQKind::BooleanType, 0, na},
  };
  for (const auto& c : cases) {
    Rig rig;
    ASSERT_EQ(rig.Build(MakeTree(c.values), kModules), "");
    // The switch falls back to false when the tree holds no usable boolean, whereas the number has
    // no such default and reads not available.
    const Out sw = rig.Read(kSwitch);
    EXPECT_EQ(sw.kind, c.switchKind);
    EXPECT_EQ(sw.value, c.switchValue);
    if (std::isnan(c.number)) {
      EXPECT_TRUE(rig.Read(kNumber).NotAvailable());
    } else {
      EXPECT_EQ(rig.Value(kNumber), c.number);
    }
    EXPECT_EQ(rig.Value(kPulseOutput), 0.0);
    EXPECT_EQ(rig.Module<QEPP_ExternalModule>(kBooleanModule)->EvPriority(), 6);
    EXPECT_EQ(rig.Module<QEPP_ExternalModule>(kQuietPulseModule)->EvPriority(), 0);
  }
}

TEST(ExternalModules, WritesThroughTheModule) {
  using Make = std::function<DUQType*(MemoryBlob*)>;
  const auto real = [](double v) -> Make {
    return [v](MemoryBlob* b) { return DUQNew<Float64Type>(b, v); };
  };
  const auto boolean = [](uint32_t v) -> Make {
    return [v](MemoryBlob* b) { return DUQNew<BooleanType>(b, v); };
  };
  const auto unsignedValue = [](uint32_t v) -> Make {
    return [v](MemoryBlob* b) { return DUQNew<UnsignedType>(b, v); };
  };
  const Make text = [](MemoryBlob* b) { return DUQMakeChar08Array(b, "on", true); };
  const double na = std::nan("");
  // Three answers are told apart: "true" for an accepted write, "code 3" for an argument of the
  // wrong type, and "null" for a method the output does not act on. A pulse disregards its
  // argument: both 3 and a text take the output from 0 to 1. The numeric output takes over the
  // type of the argument, so UnsignedType 7 is stored as UnsignedType.
  const struct {
    const char* name;
    uint32_t module, output, method;
    Make argument;
    const char* answer;
    DUQKind kind;           // of the output afterwards
    double value;           // NaN: not available
    const char* eventText;  // null: no event
  } cases[] = {
      {"pulse", kPulseModule, kPulseOutput, 22, real(3), "true", DUQKind::UnsignedType, 1,
       "Pulsed"},
      {"pulse at priority 0", kQuietPulseModule, kQuietPulseOutput, 22, text, "true",
       DUQKind::UnsignedType, 1, nullptr},
      {"pulse read", kPulseModule, kPulseOutput, 21, real(3), "null", DUQKind::UnsignedType, 0,
       nullptr},
      {"boolean true", kBooleanModule, kSwitch, 22, boolean(1), "true", DUQKind::BooleanType, 1,
       "1"},
      {"boolean refuses UnsignedType 1", kBooleanModule, kSwitch, 22, unsignedValue(1), "code 3",
       DUQKind::BooleanType, 0, nullptr},
      {"boolean refuses a number", kBooleanModule, kSwitch, 22, real(1), "code 3",
       DUQKind::BooleanType, 0, nullptr},
      {"boolean other method", kBooleanModule, kSwitch, 1003, boolean(1), "null",
       DUQKind::BooleanType, 0, nullptr},
      {"number 12.5", kNumericModule, kNumber, 22, real(12.5), "true", DUQKind::Float64Type, 12.5,
       "12.5"},
      {"number unsigned", kNumericModule, kNumber, 22, unsignedValue(7), "true",
       DUQKind::UnsignedType, 7, "7"},
      {"number refuses text", kNumericModule, kNumber, 22, text, "code 3", DUQKind::ExceptionType,
       na, nullptr},
  };
  for (const auto& c : cases) {
    // A fresh rig per case means that a refused write must show the starting value again: 0 for
    // the switch, not available for the number.
    Rig rig;
    ASSERT_EQ(rig.Build(MakeTree(), kModules), "");
    // This pass sets the time that the expected event carries, 3000.
    rig.Pass(3000);
    RegisteredMemoryBlob arena(1024);
    EXPECT_EQ(rig.Invoke(c.module, c.output, c.method, c.argument(&arena)), c.answer) << c.name;
    const Out out = rig.Read(c.output);
    EXPECT_EQ(out.kind, c.kind) << c.name;
    if (std::isnan(c.value)) {
      EXPECT_TRUE(out.NotAvailable()) << c.name;
    } else {
      EXPECT_EQ(out.value, c.value) << c.name;
    }
    std::vector<Event> expected;
    if (c.eventText != nullptr) {
      expected.push_back({6, c.module, "Wrote Control Action", c.output, c.eventText, 3000.0});
    }
    // The whole list is compared, so an empty expectation also proves that nothing was logged.
    EXPECT_EQ(rig.events.events, expected) << c.name;
  }
}

TEST(ExternalModules, WrittenValuesReplaceOnlyTheirOwnArenaAndStayFresh) {
  Rig rig;
  ASSERT_EQ(rig.Build(MakeTree({"true", "1.5"}), kModules), "");
  // Each argument's arena ends with its iteration, so reading 4.5 further down shows that the
  // stored value does not rely on the caller's memory. The switch is written afterwards to show
  // that this leaves the number alone.
  for (double v : {2.5, 3.5, 4.5}) {
    RegisteredMemoryBlob arena(256);
    EXPECT_EQ(rig.Invoke(kNumericModule, kNumber, 22, DUQNew<Float64Type>(&arena, v)), "true");
  }
  {
    RegisteredMemoryBlob arena(256);
    EXPECT_EQ(rig.Invoke(kBooleanModule, kSwitch, 22, DUQNew<BooleanType>(&arena, 0u)), "true");
  }
  EXPECT_EQ(rig.Value(kNumber), 4.5);
  EXPECT_EQ(rig.Value(kSwitch), 0.0);
  // The pass keeps every output fresh; there is no enable input.
  rig.clock.SetMonotonicMs(rig.clock.MonotonicMs() + 60000);
  // The clock moved 60 seconds after the writes, so a tick equal to the present time must come
  // from this pass and not from a write.
  rig.Pass();
  for (uint32_t output : {kPulseOutput, kSwitch, kNumber}) {
    EXPECT_EQ(rig.Read(output).tick, TickStamp::At(rig.clock.MonotonicMs())) << output;
  }
  EXPECT_EQ(rig.Value(kNumber), 4.5);
}

}  // namespace
}  // namespace classes_test
