/*
 * Tests registers that keep their value as text and parse it on request into an arena supplied by
 * the caller. Setting a value goes the other way: it is turned into text, so some types change
 * when read back. Other tests pull a number or a quoted string out of the raw text, and decide
 * whether a register belongs to security by its parent module or, failing that, by its name. The
 * calendar variant applies the same parsing to several texts of its own, and the clone tests check
 * that copies stand alone.
 */
#include "vyr/tree/registerobj.h"

#include <gtest/gtest.h>

#include <functional>

#include "vyr/tree/moduleobj.h"
#include "vyr/tree/objlist.h"
#include "vyr/tree/registerclasses.h"
#include "vyr/typescpp/duqtypes.h"

namespace {

// A null valueText makes a register without a value, which is not the same as one with an empty
// text. The local text is gone once this returns, so the tests that read the value later rely on
// the register having its own copy.
std::unique_ptr<RegisterObj> Reg(const char* valueText, const char* name = "R") {
  const ZRString text = valueText ? ZRString(valueText) : ZRString();
  return std::make_unique<RegisterObj>(1, 23, 0, ZRString(name), valueText ? &text : nullptr);
}

// Turns a thrown ZRXmsg into its message so that it can be compared in one expression. Exceptions
// of other types pass through and fail the test.
template <class T>
std::string MessageOf(T&& call) {
  try {
    call();
  } catch (const ZRXmsg& e) {
    return e.Message().Str();
  }
  return "no exception";
}

TEST(RegisterObj, ValueIsParsedIntoTheCallersArena) {
  auto reg = Reg("5u");
  RegisteredMemoryBlob blob(4096);
  for (DUQType* v : {reg->GetValue(&blob), reg->GetValueIfSet(&blob)}) {
    ASSERT_NE(v, nullptr);
    ASSERT_TRUE(v->isKind(DUQKind::UnsignedType));
    EXPECT_EQ(static_cast<UnsignedType*>(v)->value(), 5u);
    // The result lives in the arena that was passed in, so it must not be used after the blob is
    // gone.
    EXPECT_EQ(v->blob(), &blob);
  }
}

TEST(RegisterObj, WithoutTextGetValueAnswersCodeFiveAndGetValueIfSetNull) {
  auto reg = Reg(nullptr);
  RegisteredMemoryBlob blob(4096);
  // A missing text is reported as a value and not thrown: an ExceptionType in the caller's arena
  // with code 5, a void value and an empty message. GetValueIfSet is the reader that tells the
  // caller by null.
  DUQType* v = reg->GetValue(&blob);
  ASSERT_TRUE(v->isKind(DUQKind::ExceptionType));
  auto* e = static_cast<ExceptionType*>(v);
  EXPECT_EQ(e->code(), 5u);
  EXPECT_EQ(e->blob(), &blob);
  EXPECT_TRUE(e->value()->isKind(DUQKind::VoidType));
  ASSERT_NE(e->message(), nullptr);
  EXPECT_TRUE(e->message()->isKind(DUQKind::Char08Array));
  EXPECT_EQ(e->message()->count(), 1u);  // only the terminating zero
  EXPECT_EQ(reg->GetValueIfSet(&blob), nullptr);
}

TEST(RegisterObj, NullArenaIsRefusedByEveryValueReader) {
  auto reg = Reg("5u");
  // The calendar has no texts at all, yet its getters must still throw, so the arena is checked
  // before the text is looked at.
  CalendarObj cal(VYRObjArgs{}, 0, nullptr, 0, CalendarTexts{});
  const std::vector<std::function<void()>> calls = {
      [&] { reg->GetValue(nullptr); },        [&] { reg->GetValueIfSet(nullptr); },
      [&] { cal.GetCalendarValue(nullptr); }, [&] { cal.GetProfileValue(nullptr); },
      [&] { cal.GetProfileLabels(nullptr); }, [&] { cal.GetProfileNames(nullptr); },
  };
  for (const auto& call : calls) EXPECT_EQ(MessageOf(call), "Blob Cannot Be Null");
}

TEST(RegisterObj, SetValueTextValidatesBeforeItStores) {
  auto reg = Reg("5u");
  const ZRString bad("{ not a value");
  EXPECT_EQ(MessageOf([&] { reg->SetValueText(&bad); }), "Cannot convert to a DUQType");
  // The old text survives because the new one is parsed before anything is replaced.
  EXPECT_EQ(*reg->ValueText(), "5u");

  const ZRString good("-3");
  reg->SetValueText(&good);
  EXPECT_EQ(*reg->ValueText(), "-3");
  // Null removes the value, so this is the way back to a register without text.
  reg->SetValueText(nullptr);
  EXPECT_FALSE(reg->HasValueText());
}

// The value is kept as text, so a non-negative signed or a character value reads back as the
// unsigned value of the same number.
TEST(RegisterObj, SetValueStoresTheTextForm) {
  RegisteredMemoryBlob blob(4096);
  struct Case {
    DUQType* value;
    DUQKind readBack;
    double number;
  };
  // The signed 7 is stored as 7 and the character 65 as its number, and both then parse as
  // unsigned; -7 keeps its sign and with it its type.
  const Case cases[] = {
      {DUQNew<UnsignedType>(&blob, 7u), DUQKind::UnsignedType, 7},
      {DUQNew<SignedType>(&blob, 7), DUQKind::UnsignedType, 7},
      {DUQNew<SignedType>(&blob, -7), DUQKind::SignedType, -7},
      {DUQNew<CharType>(&blob, 65u), DUQKind::UnsignedType, 65},
      {DUQNew<Float64Type>(&blob, 2.5), DUQKind::Float64Type, 2.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value->typeName().Str());
    auto reg = Reg(nullptr);
    reg->SetValue(c.value);
    DUQType* back = reg->GetValue(&blob);
    ASSERT_TRUE(back->isKind(c.readBack)) << back->typeName().Str();
    // The cast relies on the kind check just above, which ends the test if the value is not one of
    // the numeric kinds in the table.
    EXPECT_EQ(static_cast<NumericType*>(back)->asFloat64(), c.number);
  }
  auto reg = Reg("5u");
  reg->SetValue(nullptr);
  EXPECT_FALSE(reg->HasValueText());
}

TEST(RegisterObj, NumericValueText) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // The number is the first run that begins with a digit, a minus sign or a point, so a type
  // prefix and a trailing unit are skipped. A lower-case e continues the number, as in -12.5e-3.
  const Case cases[] = {
      {"(UnsignedType)42", "42"},
      {"-12.5e-3 kWh", "-12.5e-3"},
      {"1.5E3", "1.5"},  // an upper-case E ends the number
      {"x+5", "5"},      // '+' does not start a number
      {".5", ".5"},
      {"7 8", "7"},  // the first digits only
      {"\"abc\"", "unchanged"},
      {"", "unchanged"},
  };
  for (const Case& c : cases) {
    // Preset so that a text without a number can be seen to leave the output alone.
    ZRString out("unchanged");
    Reg(c.text)->NumericValueText(out);
    EXPECT_EQ(out, c.expected) << c.text;
  }
  ZRString out;
  // No text at all throws, unlike the empty text in the table, which merely changes nothing.
  EXPECT_NE(MessageOf([&] { Reg(nullptr)->NumericValueText(out); }).find("Null pointer"),
            std::string::npos);
}

TEST(RegisterObj, StringValueText) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // Without two quotes the result is cleared, in contrast to the numeric reader, which leaves its
  // output as it was. A backslash before an inner quote is kept, not resolved. Tab, newline and
  // carriage return survive, while other control bytes, 0x7F and bytes above it are dropped.
  const Case cases[] = {
      {"\"abc\"", "abc"},
      {"Char08Array \"a\\\"b\" x", "a\\\"b"},  // between the first and the last quote
      {"\"only one", ""},
      {"\"\"", ""},
      {"no quotes", ""},
      {"\"a\tb\nc\rd\"", "a\tb\nc\rd"},
      {std::string("\"a\x01\x7f\xe9z\""), "az"},
  };
  for (const Case& c : cases) {
    ZRString out("unchanged");
    Reg(c.text.c_str())->StringValueText(out);
    EXPECT_EQ(out.Str(), c.expected) << c.text;
  }
}

TEST(RegisterObj, SecurityRegisterByNameWithoutTree) {
  struct Case {
    const char* name;
    bool security;
  };
  // The name has to begin with SEC or SOP in capitals. This is a plain prefix test, so SECONDARY
  // VOLTS counts as well, although it sounds like a measurement.
  const Case cases[] = {{"SEC", true},  {"SOP Enable", true}, {"SECONDARY VOLTS", true},
                        {"sec", false}, {"sop", false},       {"XSEC", false},
                        {"", false}};
  for (const Case& c : cases) {
    EXPECT_EQ(Reg("1", c.name)->IsSecurityModuleRegister(), c.security) << c.name;
  }
}

TEST(RegisterObj, SecurityRegisterByParentModuleInItsTree) {
  ObjList tree;
  auto module = [&](uint32_t handle, uint32_t classId) {
    VYRObjArgs a;
    a.handle = handle;
    a.classId = classId;
    a.name = "M";
    tree.Insert(std::make_unique<ModuleObj>(std::move(a), ModuleArgs{}));
  };
  module(0x100, 501);  // power meter
  module(0x200, 585);  // security user
  module(0x300, 586);  // security options
  struct Case {
    uint32_t handle;
    uint32_t parent;
    const char* name;
    bool security;
  };
  // A parent found in the tree decides by its class, whatever the register is called: SECONDARY
  // VOLTS under the power meter is not security, and Read Access under 585 is. The handles all
  // differ because the tree refuses a duplicate and would hand back the earlier register.
  const Case cases[] = {
      {1, 0x100, "SECONDARY VOLTS", false},
      {2, 0x200, "Read Access", true},
      {3, 0x300, "Modbus Map Access", true},
      {4, 0x999, "SEC 1", true},  // parent not in the tree: the name decides
      {6, 0x999, "Volts", false},
      {5, 0x100, "Volts", false},
  };
  for (const Case& c : cases) {
    const ZRString text("1");
    // The register is queried through the pointer that Insert returns, since by then the tree owns
    // it and the parent can be looked up there.
    auto* reg = static_cast<RegisterObj*>(
        tree.Insert(std::make_unique<RegisterObj>(c.handle, 23, c.parent, ZRString(c.name), &text))
            .first);
    EXPECT_EQ(reg->IsSecurityModuleRegister(), c.security) << c.name;
  }
}

TEST(RegisterObj, RegisterClassNames) {
  struct Case {
    const char* name;
    bool numeric, boolean, string;
  };
  // The names are matched exactly, including case, and not by pattern: NumericVariable_Register is
  // numeric, but BooleanVariable_Register is not boolean. Enumerated registers count as strings,
  // and Delta_Register belongs to none of the three groups.
  const Case cases[] = {
      {"Numeric_Register", true, false, false},
      {"NumericBounded_Register", true, false, false},
      {"NumericVariable_Register", true, false, false},
      {"Pulse_Register", true, false, false},
      {"Delta_Register", false, false, false},
      {"Boolean_Register", false, true, false},
      {"BooleanVariable_Register", false, false, false},
      {"String_Register", false, false, true},
      {"Enumerated_Register", false, false, true},
      {"numeric_register", false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsNumericRegisterClass(c.name), c.numeric) << c.name;
    EXPECT_EQ(IsBooleanRegisterClass(c.name), c.boolean) << c.name;
    EXPECT_EQ(IsStringRegisterClass(c.name), c.string) << c.name;
  }
}

TEST(CalendarObj, GettersParseTheirTextsAndLabelsFallBackToNames) {
  // No profile labels are set here, so GetProfileLabels has to answer with the names.
  CalendarTexts t;
  t.calendarValue = ZRString("CalendarType { DateType { 1 2 3 } CalendarDaysType { 4 5 } }");
  t.profileValue = ZRString("ProfileType { ProfileTableType { 1 } ActivityListType { } }");
  t.profileNames = ZRString("StringArrayType { \"n1\" \"n2\" }");
  CalendarObj cal(VYRObjArgs{}, 0, nullptr, 9, t);
  RegisteredMemoryBlob blob(4096);
  EXPECT_NE(cal.GetCalendarValue(&blob), nullptr);
  EXPECT_NE(cal.GetProfileValue(&blob), nullptr);
  StringArrayType* names = cal.GetProfileNames(&blob);
  ASSERT_NE(names, nullptr);
  StringArrayType* labels = cal.GetProfileLabels(&blob);
  ASSERT_NE(labels, nullptr);
  EXPECT_TRUE(labels->isEqual(*names));
  EXPECT_EQ(cal.ActivityDepth(), 9u);
  EXPECT_FALSE(cal.HasValueText());

  CalendarTexts wrong;
  // A text that parses to another type gives null and does not throw, the same answer as for the
  // profile value, which is not set.
  wrong.calendarValue = ZRString("5u");                         // of another type
  wrong.profileLabels = ZRString("StringArrayType { \"l\" }");  // labels of their own
  wrong.profileNames = ZRString("StringArrayType { \"n\" }");
  CalendarObj other(VYRObjArgs{}, 0, nullptr, 0, wrong);
  EXPECT_EQ(other.GetCalendarValue(&blob), nullptr);
  EXPECT_EQ(other.GetProfileValue(&blob), nullptr);
  // Once labels of their own exist, the names no longer stand in for them.
  EXPECT_FALSE(other.GetProfileLabels(&blob)->isEqual(*other.GetProfileNames(&blob)));

  auto clone = cal.Clone();
  // Clone returns the base type, so the cast also proves that the copy is still a calendar and not
  // a plain register.
  auto* copy = dynamic_cast<CalendarObj*>(clone.get());
  ASSERT_NE(copy, nullptr);
  EXPECT_FALSE(copy->HasValueText());
  EXPECT_EQ(*copy->Texts().profileNames, *t.profileNames);
  EXPECT_EQ(*copy->Texts().calendarValue, *t.calendarValue);
  EXPECT_EQ(copy->ActivityDepth(), 9u);
}

TEST(RegisterObj, CloneOwnsAnIndependentValueBlock) {
  auto block = std::make_unique<QEPType>(QEPType::kString);
  block->String() = "text";
  auto reg = std::make_unique<RegisterObj>(VYRObjArgs{}, nullptr, 3, std::move(block));
  std::unique_ptr<VYRObj> clone = reg->Clone();
  // The original goes first, so a clone that merely shared its value block would now point at
  // freed memory.
  reg.reset();
  auto* copy = static_cast<RegisterObj*>(clone.get());
  ASSERT_NE(copy->QEPValue(), nullptr);
  EXPECT_EQ(copy->QEPValue()->String(), "text");
  EXPECT_EQ(copy->Time(), 3u);
}

}  // namespace
