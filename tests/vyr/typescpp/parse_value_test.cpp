/*
 * Parses texts with ParseValueText and compares the results with values built directly in code. A
 * table row pairs a text with the kind it must give and a Builder, a function that creates the
 * expected value in whatever blob it is handed. Check parses into one blob, runs the Builder on a
 * second one and compares the two values in both directions. The remaining tests cover what a
 * table of good values cannot: failure reports, the count of consumed characters, the end at a
 * NUL, the nesting limit and parsing on several threads.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "vyr/typescpp/duqparse.h"
#include "vyr/typescpp/duqparse_scan.h"
#include "vyr/typescpp/duqtypes.h"

namespace {

using Builder = std::function<DUQType*(MemoryBlob*)>;

// Keeps copies of the arguments and creates the object only when called, since a table row is
// written before any blob exists. T needs a constructor that takes exactly these arguments after
// the blob.
template <class T, class... A>
Builder Make(A... args) {
  return [=](MemoryBlob* b) -> DUQType* { return DUQNew<T>(b, args...); };
}
Builder Str(std::string text) {
  return [=](MemoryBlob* b) -> DUQType* { return DUQMakeChar08Array(b, text, true); };
}
// The array is created at its final size and then filled through data(). E cannot be deduced from
// a braced list, so rows that write one directly must name it, as in Array<Sint32Array,
// int32_t>({-1, 2}).
template <class A, class E>
Builder Array(std::vector<E> values) {
  return [=](MemoryBlob* b) -> DUQType* {
    auto* a = DUQNew<A>(b, static_cast<uint32_t>(values.size()));
    for (size_t i = 0; i < values.size(); ++i) a->data()[i] = values[i];
    return a;
  };
}
// Fixes the element type so that a row can pass a bare list, the empty one included.
Builder U32s(std::vector<uint32_t> v) {
  return Array<Uint32Array>(v);
}
// Items are built with the same blob as the container, and nested Builders pass it on, so a whole
// expected tree belongs to one blob.
Builder Container(std::vector<Builder> items) {
  return [=](MemoryBlob* b) -> DUQType* {
    auto* c = DUQNew<DUQTypeContainer>(b);
    for (const Builder& i : items) c->append(i(b));
    return c;
  };
}
// Differs from Container in the array type, which the row names; the items must be of the element
// type that Arr takes.
template <class Arr>
Builder StrucArray(std::vector<Builder> items) {
  return [=](MemoryBlob* b) -> DUQType* {
    auto* a = DUQNew<Arr>(b);
    for (const Builder& i : items) a->append(i(b));
    return a;
  };
}
// Builds the fields in order and hands them to the constructor of T, so their positions in the
// list must follow the constructor. Rows must give as many fields as the branch for T reads: only
// the fourth field of AlarmType and the third of ExceptionType may be left out, and no other count
// is checked.
template <class T>
Builder Fields(std::vector<Builder> fields) {
  return [=](MemoryBlob* b) -> DUQType* {
    std::vector<DUQType*> f;
    // An empty Builder stands for a null field.
    for (const Builder& i : fields) f.push_back(i ? i(b) : nullptr);
    // The cast is not checked at run time, so a row has to put an UnsignedType, for instance U(5),
    // at every position read through u.
    auto u = [&](size_t k) { return static_cast<UnsignedType*>(f[k]); };
    if constexpr (std::is_same_v<T, AlarmType>) {
      return DUQNew<AlarmType>(b, f[0], u(1), u(2), f.size() > 3 ? u(3) : nullptr);
    } else if constexpr (std::is_same_v<T, EventType>) {
      return DUQNew<EventType>(b, u(0), u(1), f[2], f[3], f[4], f[5]);
    } else if constexpr (std::is_same_v<T, ExceptionType>) {
      return DUQNew<ExceptionType>(b, u(0), f[1],
                                   f.size() > 2 ? static_cast<CharArrayBase*>(f[2]) : nullptr);
    } else if constexpr (std::is_same_v<T, DateType>) {
      return DUQNew<DateType>(b, u(0), u(1), u(2));
    } else if constexpr (std::is_same_v<T, CalendarType> || std::is_same_v<T, ProfileType>) {
      return DUQNew<T>(b, f[0], f[1]);
    } else if constexpr (std::is_same_v<T, MethodSecurityType>) {
      return DUQNew<MethodSecurityType>(b, u(0), u(1));
    } else if constexpr (std::is_same_v<T, LogRecordType>) {
      // The third field has to be a container even for a single value, because the parser gathers
      // everything after the second value of a log record into one.
      return DUQNew<LogRecordType>(b, u(0), static_cast<NumericType*>(f[1]),
                                   static_cast<DUQTypeContainer*>(f[2]));
    } else if constexpr (std::is_same_v<T, WaveformType>) {
      // Rows give F64 values here even where the text says 1, because the parser turns the numbers
      // of a waveform into doubles.
      auto n = [&](size_t k) { return static_cast<NumericType*>(f[k]); };
      return DUQNew<WaveformType>(b, n(0), n(1), n(2), n(3), static_cast<SimpleArray*>(f[4]));
    } else if constexpr (std::is_same_v<T, UnsignedArrayArrayType>) {
      // This type and the next have no field constructor here; the elements are appended to the
      // container inside the object, and an empty list gives an empty object.
      auto* a = DUQNew<UnsignedArrayArrayType>(b);
      for (DUQType* x : f) a->arrays()->append(x);
      return a;
    } else {
      // The last branch serves any T not named above, so a new structure type needs a branch of
      // its own or it would come out as a StringArrayType.
      auto* a = DUQNew<StringArrayType>(b);
      for (DUQType* x : f) a->strings()->append(x);
      return a;
    }
  };
}
// A statement holds its method as a number. Rows that write a name in the text therefore expect
// the number it stands for, such as 1 for VYR_read_class.
Builder Stmt(uint32_t handle, uint32_t method, Builder argument) {
  return [=](MemoryBlob* b) -> DUQType* {
    return DUQNew<Statement>(b, handle, DUQNew<MethodInvocation>(b, method, argument(b)));
  };
}
Builder U(uint32_t v) {
  return Make<UnsignedType>(v);
}
Builder F64(double v) {
  return Make<Float64Type>(v);
}
Builder Void() {
  return Make<VoidType>();
}
// For handles with a name, the empty name included. Rows without any name use
// Make<ExtendedHandleType>(5u) and so the constructor that takes the number alone.
Builder Handle(uint32_t h, std::string name) {
  return Make<ExtendedHandleType>(h, name);
}

// The kind is that of the value returned, which need not be the type named in the text: "SizeType
// { 5 }" gives an UnsignedType.
struct Case {
  const char* text;
  DUQKind kind;
  Builder expected;
};

// The expected value gets its own blob, so the comparison is between two separately built trees
// and not between objects that happen to be shared.
void Check(const Case& c) {
  RegisteredMemoryBlob blob(4096);
  ZRString report;
  DUQType* v = ParseValueText(&blob, ZRString(c.text), &report);
  // A failed ASSERT leaves Check but not the test that called it, so the remaining rows still run.
  // The report is printed to show why the parser refused the text.
  ASSERT_NE(v, nullptr) << c.text << "\n" << report;
  EXPECT_EQ(v->typeNameText(), DUQNames(c.kind).typeText) << c.text;
  RegisteredMemoryBlob other(4096);
  DUQType* want = c.expected(&other);
  // isEqual is asked of one side at a time, so a mistake in one type's comparison might show in
  // one direction only.
  EXPECT_TRUE(v->isEqual(*want)) << c.text;
  EXPECT_TRUE(want->isEqual(*v)) << c.text;
  // Success must leave the report untouched, or a caller could take a good value for a failure.
  EXPECT_EQ(report, "") << c.text;
}

// Casts follow the kind and not the width in their name: (uint8) 300 stays 300. Floats lose their
// fraction and then wrap, so (uint32) -2.9 becomes -2 and 0xFFFFFFFE, and 4294967301.0 becomes
// 4294967301 - 4294967296 = 5. Characters keep the low eight bits whatever the cast says: (char16)
// 321 is 321 - 256 = 65, and (char32) -1 is 255. A BooleanType is not reduced to 0 or 1; a 2 stays
// 2.
TEST(ParseValue, ScalarForms) {
  const Case cases[] = {
      {"5u", DUQKind::UnsignedType, U(5)},
      {"\n\t4294967295", DUQKind::UnsignedType, U(4294967295u)},
      {"0xFFFFFFFF", DUQKind::UnsignedType, U(0xFFFFFFFFu)},
      {"2147483648", DUQKind::UnsignedType, U(2147483648u)},
      {"UnsignedType { 7 }", DUQKind::UnsignedType, U(7)},
      {"(uint8) 300", DUQKind::UnsignedType, U(300)},
      {"(uint32) -1", DUQKind::UnsignedType, U(0xFFFFFFFFu)},
      {"(uint16) 2.9", DUQKind::UnsignedType, U(2)},
      {"(uint32) -2.9", DUQKind::UnsignedType, U(0xFFFFFFFEu)},
      {"(uint32) 4294967301.0", DUQKind::UnsignedType, U(5)},
      {"(uint32) 1e30", DUQKind::UnsignedType, U(0)},
      {"(uint32) 'A'", DUQKind::UnsignedType, U(65)},
      {"-5", DUQKind::SignedType, Make<SignedType>(-5)},
      {"-2147483648", DUQKind::SignedType, Make<SignedType>(INT32_MIN)},
      {"SignedType { -5 }", DUQKind::SignedType, Make<SignedType>(-5)},
      {"(int8) 3.7", DUQKind::SignedType, Make<SignedType>(3)},
      {"(int32) 4294967295", DUQKind::SignedType, Make<SignedType>(-1)},
      {"(int16) -1e300", DUQKind::SignedType, Make<SignedType>(0)},
      {"1.5F", DUQKind::Float32Type, Make<Float32Type>(1.5f)},
      {"0.1f", DUQKind::Float32Type, Make<Float32Type>(0.1f)},
      {"(float32) 2", DUQKind::Float32Type, Make<Float32Type>(2.0f)},
      {"-1.5", DUQKind::Float64Type, F64(-1.5)},
      {"1e3", DUQKind::Float64Type, F64(1000.0)},
      {"(float64) 'A'", DUQKind::Float64Type, F64(65.0)},
      {"1.5L", DUQKind::Float80Type, Make<Float80Type>(1.5)},
      {"(float80) true", DUQKind::Float80Type, Make<Float80Type>(1.0)},
      {"(FixedPointType) 0.5", DUQKind::FixedPointType, Make<FixedPointType>(FixedPoint(0.5))},
      {"(FixedPointType)-1.0", DUQKind::FixedPointType, Make<FixedPointType>(FixedPoint(-1.0))},
      {"'A'", DUQKind::CharType, Make<CharType>(65u)},
      {"'\\n'", DUQKind::CharType, Make<CharType>(10u)},
      {"(char8) 65", DUQKind::CharType, Make<CharType>(65u)},
      {"(char16) 321", DUQKind::CharType, Make<CharType>(65u)},
      {"(char32) -1", DUQKind::CharType, Make<CharType>(255u)},
      {"true", DUQKind::BooleanType, Make<BooleanType>(1u)},
      {"false", DUQKind::BooleanType, Make<BooleanType>(0u)},
      {"BooleanType { 2 }", DUQKind::BooleanType, Make<BooleanType>(2u)},
      {"BooleanType { -1 }", DUQKind::BooleanType, Make<BooleanType>(0xFFFFFFFFu)},
      {"void", DUQKind::VoidType, Void()},
      {"TimeType { 12 }", DUQKind::Float64Type, F64(12.0)},
      // Wrappers give the value inside.
      {"SizeType { 5 }", DUQKind::UnsignedType, U(5)},
      {"IndexType { 5 }", DUQKind::UnsignedType, U(5)},
      {"PriorityType { 5 }", DUQKind::UnsignedType, U(5)},
      {"CounterType { 5 }", DUQKind::UnsignedType, U(5)},
      {"ClassType { (uint8) 5 }", DUQKind::UnsignedType, U(5)},
      {"MethodType { 5 }", DUQKind::UnsignedType, U(5)},
      {"SecurityType { UnsignedType { 5 } }", DUQKind::UnsignedType, U(5)},
      {"HandleType { 5 }", DUQKind::UnsignedType, U(5)},
      {"NodeHandleType { 5 }", DUQKind::UnsignedType, U(5)},
      {"NodeHandleType { \"n\" }", DUQKind::Char08Array, Str("n")},
  };
  for (const Case& c : cases) Check(c);
}

// Many type names lead to one kind: the profile table, calendar days and activity list forms all
// give a Uint32Array. Elements are converted to the type of the array, so 4294967295 becomes -1 in
// a signed array, and 'A' and true become 65 and 1 in a float array. Whether an empty list is
// allowed depends on the name: "UnsignedArrayType { }" is accepted here, while "ProfileTableType {
// }" is among the failures below.
TEST(ParseValue, ArrayAndStringForms) {
  const Case cases[] = {
      {"\"ab\"", DUQKind::Char08Array, Str("ab")},
      {"\"\"", DUQKind::Char08Array, Str("")},
      {"\"q\\\"b\\\\\"", DUQKind::Char08Array, Str("q\"b\\")},
      {"StringType { \"x\" }", DUQKind::Char08Array, Str("x")},
      {"CharArrayType { \"x\" }", DUQKind::Char08Array, Str("x")},
      {"Char08Array { \"x\" }", DUQKind::Char08Array, Str("x")},
      {"UnsignedArrayType { 1u 2 UnsignedType { 3 } (uint8) 4 }", DUQKind::Uint32Array,
       U32s({1, 2, 3, 4})},
      {"UnsignedArrayType { }", DUQKind::Uint32Array, U32s({})},
      {"ProfileTableType { 1 }", DUQKind::Uint32Array, U32s({1})},
      {"CalendarDaysType { 1 2 }", DUQKind::Uint32Array, U32s({1, 2})},
      {"ActivityListType { }", DUQKind::Uint32Array, U32s({})},
      {"HandleArrayType { }", DUQKind::Uint32Array, U32s({})},
      {"HandleArrayType { UnsignedArrayType { 9 } }", DUQKind::Uint32Array, U32s({9})},
      {"SignedArrayType { -1 2 4294967295 }", DUQKind::Sint32Array,
       Array<Sint32Array, int32_t>({-1, 2, -1})},
      {"SignedArrayType { }", DUQKind::Sint32Array, Array<Sint32Array, int32_t>({})},
      {"Float32Array { 1.5 -2 'A' true 0.1 }", DUQKind::Float32Array,
       Array<Float32Array, float>({1.5f, -2.0f, 65.0f, 1.0f, 0.1f})},
      {"UnsignedArrayArrayType { UnsignedArrayType { 1 } UnsignedArrayType { } }",
       DUQKind::UnsignedArrayArrayType, Fields<UnsignedArrayArrayType>({U32s({1}), U32s({})})},
      {"UnsignedArrayArrayType { }", DUQKind::UnsignedArrayArrayType,
       Fields<UnsignedArrayArrayType>({})},
      {"StringArrayType { \"a\" StringType { \"b\" } }", DUQKind::StringArrayType,
       Fields<StringArrayType>({Str("a"), Str("b")})},
      {"ProfileNamesType { \"p\" }", DUQKind::StringArrayType, Fields<StringArrayType>({Str("p")})},
      {"DUQTypeContainer { 1u -2 void \"s\" }", DUQKind::DUQTypeContainer,
       Container({U(1), Make<SignedType>(-2), Void(), Str("s")})},
      {"DUQTypeContainer { }", DUQKind::DUQTypeContainer, Container({})},
      {"DUQTypeContainer { DUQTypeContainer { 1 } }", DUQKind::DUQTypeContainer,
       Container({Container({U(1)})})},
  };
  for (const Case& c : cases) Check(c);
}

// Inside the braces the number and the name may come in either order. Given two numbers, the last
// one counts: "ExtendedHandleType { 3 5 }" is handle 5, with or without a NodeHandleType around
// the 3. HandleArrayType adds no object of its own and gives back the array inside it, so the kind
// is that of its content.
TEST(ParseValue, HandleForms) {
  const Case cases[] = {
      {"0x1f@site.dev", DUQKind::ExtendedHandleType, Handle(31, "site.dev")},
      {"ExtendedHandleType { 5 }", DUQKind::ExtendedHandleType, Make<ExtendedHandleType>(5u)},
      {"ExtendedHandleType { 5 \"n m\" }", DUQKind::ExtendedHandleType, Handle(5, "n m")},
      {"ExtendedHandleType { 5 \"\" }", DUQKind::ExtendedHandleType, Handle(5, "")},
      {"ExtendedHandleType { \"n\" 5 }", DUQKind::ExtendedHandleType, Handle(5, "n")},
      {"ExtendedHandleType { 3 5 }", DUQKind::ExtendedHandleType, Make<ExtendedHandleType>(5u)},
      {"ExtendedHandleType { NodeHandleType { \"n\" } 5 }", DUQKind::ExtendedHandleType,
       Handle(5, "n")},
      {"ExtendedHandleType { NodeHandleType { 3 } 5 }", DUQKind::ExtendedHandleType,
       Make<ExtendedHandleType>(5u)},
      {"HandleType { 0x10@a.b }", DUQKind::ExtendedHandleType, Handle(16, "a.b")},
      {"ExtendedHandleArrayType { 1 0x2@a.b ExtendedHandleType { 3 \"c\" } }",
       DUQKind::ExtendedHandleArrayType,
       StrucArray<DUQStrucArray<ExtendedHandleType>>(
           {Make<ExtendedHandleType>(1u), Handle(2, "a.b"), Handle(3, "c")})},
      {"ExtendedHandleArrayType { }", DUQKind::ExtendedHandleArrayType,
       StrucArray<DUQStrucArray<ExtendedHandleType>>({})},
      {"HandleArrayType { ExtendedHandleArrayType { 1 } }", DUQKind::ExtendedHandleArrayType,
       StrucArray<DUQStrucArray<ExtendedHandleType>>({Make<ExtendedHandleType>(1u)})},
  };
  for (const Case& c : cases) Check(c);
}

// Wrapped and bare fields must give equal structures, as in "AlarmType { HandleType { 1 } ... }".
// A log record takes two values and then gathers one or more into a container: "7 12.5 1u -2" ends
// with a container of 1 and -2, and a lone void still gives a container with one element.
TEST(ParseValue, StructureForms) {
  const Case cases[] = {
      {"AlarmType { 1 2 3 }", DUQKind::AlarmType, Fields<AlarmType>({U(1), U(2), U(3)})},
      {"AlarmType { HandleType { 1 } CounterType { 2 } PriorityType { 3 } 4 }", DUQKind::AlarmType,
       Fields<AlarmType>({U(1), U(2), U(3), U(4)})},
      {"AlarmType { 0x1@a.b 2 3 }", DUQKind::AlarmType,
       Fields<AlarmType>({Handle(1, "a.b"), U(2), U(3)})},
      {"AlarmArray { AlarmType { 1 2 3 } AlarmType { 4 5 6 7 } }", DUQKind::AlarmArray,
       StrucArray<DUQStrucArray<AlarmType>>(
           {Fields<AlarmType>({U(1), U(2), U(3)}), Fields<AlarmType>({U(4), U(5), U(6), U(7)})})},
      {"AlarmArray { }", DUQKind::AlarmArray, StrucArray<DUQStrucArray<AlarmType>>({})},
      {"EventType { 1 0 16 \"Pulsed\" 0x2@a.b 5u }", DUQKind::EventType,
       Fields<EventType>({U(1), U(0), U(16), Str("Pulsed"), Handle(2, "a.b"), U(5)})},
      {"EventType { PriorityType { 1 } 0 HandleType { 16 } void 17 -1 }", DUQKind::EventType,
       Fields<EventType>({U(1), U(0), U(16), Void(), U(17), Make<SignedType>(-1)})},
      {"ExceptionType { 5 void \"msg\" }", DUQKind::ExceptionType,
       Fields<ExceptionType>({U(5), Void(), Str("msg")})},
      {"ExceptionType { 6 \"arg\" }", DUQKind::ExceptionType,
       Fields<ExceptionType>({U(6), Str("arg")})},
      {"DateType { 1 2 3 }", DUQKind::DateType, Fields<DateType>({U(1), U(2), U(3)})},
      {"CalendarType { DateType { 1 2 3 } UnsignedArrayType { 4 } }", DUQKind::CalendarType,
       Fields<CalendarType>({Fields<DateType>({U(1), U(2), U(3)}), U32s({4})})},
      {"CalendarType { DateType { 1 2 3 } CalendarDaysType { 4 5 } }", DUQKind::CalendarType,
       Fields<CalendarType>({Fields<DateType>({U(1), U(2), U(3)}), U32s({4, 5})})},
      {"ProfileType { ProfileTableType { 1 } ActivityListType { } }", DUQKind::ProfileType,
       Fields<ProfileType>({U32s({1}), U32s({})})},
      {"ProfileType { UnsignedArrayType { 1 } UnsignedArrayType { 2 } }", DUQKind::ProfileType,
       Fields<ProfileType>({U32s({1}), U32s({2})})},
      {"RangeType { 1 9 }", DUQKind::RangeType, Make<RangeType>(1u, 9u)},
      {"MethodSecurityType { 22 32 }", DUQKind::MethodSecurityType,
       Fields<MethodSecurityType>({U(22), U(32)})},
      {"MethodSecurityType { MethodType { 22 } SecurityType { 32 } }", DUQKind::MethodSecurityType,
       Fields<MethodSecurityType>({U(22), U(32)})},
      {"LogRecordType { 7 12.5 1u -2 }", DUQKind::LogRecordType,
       Fields<LogRecordType>({U(7), F64(12.5), Container({U(1), Make<SignedType>(-2)})})},
      {"LogRecordType { IndexType { 7 } TimeType { 12 } void }", DUQKind::LogRecordType,
       Fields<LogRecordType>({U(7), F64(12), Container({Void()})})},
      {"LogArrayType { LogRecordType { 1 2 3 } }", DUQKind::LogArrayType,
       StrucArray<DUQStrucArray<LogRecordType>>(
           {Fields<LogRecordType>({U(1), U(2), Container({U(3)})})})},
      {"LogArrayType { }", DUQKind::LogArrayType, StrucArray<DUQStrucArray<LogRecordType>>({})},
      {"WaveformType { 1 2.5 3 4 SignedArrayType { -1 2 } }", DUQKind::WaveformType,
       Fields<WaveformType>(
           {F64(1), F64(2.5), F64(3), F64(4), Array<Sint32Array, int32_t>({-1, 2})})},
  };
  for (const Case& c : cases) Check(c);
}

// The three first numbers of a waveform are doubles, not truncated unsigned numbers.
TEST(ParseValue, WaveformNumbersAreDoubles) {
  RegisteredMemoryBlob blob(4096);
  // The cast gives null both when parsing fails and when the result has another type, so the
  // single ASSERT below covers both.
  auto* w = dynamic_cast<WaveformType*>(
      ParseValueText(&blob, ZRString("WaveformType { 1.5 -2 3e9 4 SignedArrayType { } }")));
  ASSERT_NE(w, nullptr);
  // The kind is checked for all four numbers, as the accessors used below would also return a
  // double for a value stored in another form.
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(w->number(i)->isKind(DUQKind::Float64Type)) << i;
  EXPECT_EQ(w->number(0)->asFloat64(), 1.5);
  EXPECT_EQ(w->number(1)->asFloat64(), -2.0);
  // 3e9 lies above INT32_MAX, 2147483647, so it would not survive a detour through a signed 32-bit
  // number. The three values are exact in binary, which is why plain equality is enough.
  EXPECT_EQ(w->number(2)->asFloat64(), 3e9);
}

// A statement is a handle, a method and an argument. Method names are matched without regard to
// case, and a block in braces becomes a container. After an unsigned number the parser has to look
// one token ahead, since a statement may begin there: "5u AlarmType" is still the value 5, because
// that token cannot be a method, whereas "5 5" in the failure table starts a statement that is
// never finished.
TEST(ParseValue, StatementForms) {
  const Case cases[] = {
      {"16 5 7u", DUQKind::StatementType, Stmt(16, 5, U(7))},
      {"\n\t0x10 0x5  0x7u", DUQKind::StatementType, Stmt(16, 5, U(7))},
      {"16 VYR_read_class void", DUQKind::StatementType, Stmt(16, 1, Void())},
      {"16 vyr_READ_CLASS void", DUQKind::StatementType, Stmt(16, 1, Void())},
      {"16 manager_read_collective_state void", DUQKind::StatementType, Stmt(16, 1505, Void())},
      {"16 (int32) 5 void", DUQKind::StatementType, Stmt(16, 5, Void())},
      {"16 (uint8) 5 -3", DUQKind::StatementType, Stmt(16, 5, Make<SignedType>(-3))},
      {"UnsignedType { 16 } UnsignedType { 5 } RangeType { 1 2 }", DUQKind::StatementType,
       Stmt(16, 5, Make<RangeType>(1u, 2u))},
      {"(uint32) 16 5 void", DUQKind::StatementType, Stmt(16, 5, Void())},
      {"16 5 { 1u 2u }", DUQKind::StatementType, Stmt(16, 5, Container({U(1), U(2)}))},
      {"16 5 DUQTypeContainer { 1u }", DUQKind::StatementType, Stmt(16, 5, Container({U(1)}))},
      // One complete item; what follows is never read.
      {"16 5 7u @@@", DUQKind::StatementType, Stmt(16, 5, U(7))},
      {"AlarmType { 1 2 3 } stray", DUQKind::AlarmType, Fields<AlarmType>({U(1), U(2), U(3)})},
      {"-5 @", DUQKind::SignedType, Make<SignedType>(-5)},
      {"5u }", DUQKind::UnsignedType, U(5)},
      {"5u AlarmType", DUQKind::UnsignedType, U(5)},
      {"5u site.dev", DUQKind::UnsignedType, U(5)},
      {"5u\r\n", DUQKind::UnsignedType, U(5)},
  };
  for (const Case& c : cases) Check(c);
}

// Each report begins with the line where parsing stopped; three line ends before the slash give
// the 4 in the container row. The token looked at after an unsigned number must itself be
// readable: "5u @" fails although "-5 @" is accepted above, and an overlong word after 5u is
// reported as an overflow. Method numbers must be positive, so -1 and -0 are refused with a
// message that ends in an empty line.
TEST(ParseValue, FailuresGiveNullAndAReport) {
  struct Bad {
    // A std::string and not a pointer, because the last two texts are put together at run time
    // from the scanner's buffer size and the row has to own them.
    std::string text;
    const char* report;
  } cases[] = {
      {"", "1: Syntax error\n"},
      {"5 5", "1: Syntax error\n"},
      {"SignedType { 5 }", "1: Syntax error\n"},
      {"UnsignedType { -5 }", "1: Syntax error\n"},
      {"LogRecordType { 1 2 }", "1: Syntax error\n"},
      {"- 5", "1: Syntax error\n"},
      {"-0x5", "1: Syntax error\n"},
      {"+0x5", "1: Syntax error\n"},
      {"09", "1: Syntax error\n"},
      {"@5", "1: Syntax error\n"},
      {"5u @", "1: Syntax error\n"},
      {"\"open", "1: Syntax error\n"},
      {"LogHeaderType { }", "1: Syntax error\n"},
      {"NODE", "1: Syntax error\n"},
      {"RealType", "1: Syntax error\n"},
      {"= 5", "1: Syntax error\n"},
      {"site.dev", "1: Syntax error\n"},
      {"L'x'", "1: Syntax error\n"},
      {"unsignedtype { 5 }", "1: Syntax error\n"},
      {"(float32) x", "1: Syntax error\n"},
      {"16 (float32) 1 void", "1: Syntax error\n"},
      {"16 5 { }", "1: Syntax error\n"},
      {"ProfileTableType { }", "1: Syntax error\n"},
      {"ProfileNamesType { }", "1: Syntax error\n"},
      {"AlarmType { 1 2 }", "1: Syntax error\n"},
      {"AlarmArray { RangeType { 1 2 } }", "1: Syntax error\n"},
      {"CalendarType { UnsignedArrayType { } UnsignedArrayType { } }", "1: Syntax error\n"},
      {"DUQTypeContainer { 1u", "1: Syntax error\n"},
      {"\n\n  DUQTypeContainer {\n 1u / }", "4: Syntax error\n"},
      {"16 bogus void", "1: Invalid method.\n\n"},
      {"16 -1 void", "1: Invalid method.\n\n"},
      {"16 SignedType { -0 } void", "1: Invalid method.\n\n"},
      // Beyond what the format holds (the decoder's values reach -2^32 and just below 2^32).
      {"(FixedPointType) 8589934592.0", "1: FixedPoint::FloatOutOfRange\n"},
      {"(FixedPointType) -4294967297.0", "1: FixedPoint::FloatOutOfRange\n"},
      {"\"" + std::string(DUQTextScanner::kTokenBufferSize, 'x') + "\"",
       "1: Token buffer overflow\n"},
      {"5u " + std::string(DUQTextScanner::kTokenBufferSize + 1, 'x'),
       "1: Token buffer overflow\n"},
  };
  for (const Bad& c : cases) {
    RegisteredMemoryBlob blob(4096);
    // New for each row, so the comparison sees the message of this text alone.
    ZRString report;
    EXPECT_EQ(ParseValueText(&blob, ZRString(std::string_view(c.text)), &report), nullptr)
        << c.text;
    EXPECT_EQ(report, c.report) << c.text;
    // Without a report the failure is the same null.
    EXPECT_EQ(ParseValueText(&blob, ZRString(std::string_view(c.text))), nullptr) << c.text;
  }
  // Even a well-formed text gives null when there is no blob to build the value in.
  EXPECT_EQ(ParseValueText(nullptr, ZRString("5u")), nullptr);
}

// Where the text after the item starts, so that a caller can read what follows it.
TEST(ParseValue, ConsumedEndsWhereTheItemEnds) {
  // The count runs from the start of the text to the end of the item: "0x10 21 void" has 4 + 1 + 2
  // + 1 + 4 = 12 characters, and the semicolon is left to the caller. Blanks after the item are
  // not included, except where the whole text is one number.
  const struct {
    const char* text;
    size_t consumed;
  } cases[] = {
      {"0x10 21 void;0x11 21 void", 12},
      {"0x10 21 {1 2} rest", 13},
      {"7", 1},
      {"  7  ", 5},  // a lone number: the whole text
      {"7 }", 1},    // the brace was read ahead but is not part of the value
      {"AlarmType { 1 2 3 } word", 19},
      {"1.5 2", 3},
  };
  for (const auto& c : cases) {
    RegisteredMemoryBlob blob(4096);
    // No row expects 99, so a call that returns a value without setting the count is noticed.
    size_t consumed = 99;
    EXPECT_NE(ParseValueText(&blob, ZRString(c.text), nullptr, &consumed), nullptr) << c.text;
    EXPECT_EQ(consumed, c.consumed) << c.text;
  }
  RegisteredMemoryBlob blob(4096);
  size_t consumed = 99;
  // The word after 5 is taken for a method and no argument follows, so this fails. The count must
  // then be set to 0 and not left at its old value.
  EXPECT_EQ(ParseValueText(&blob, ZRString("5 zz"), nullptr, &consumed), nullptr);
  EXPECT_EQ(consumed, 0u);
}

TEST(ParseValue, TextEndsAtNul) {
  RegisteredMemoryBlob blob(4096);
  // The five bytes are 1, NUL, blank, 2 and blank. Were the NUL skipped like a blank, "1 2" would
  // be an unfinished statement and give null.
  ZRString text = ZRString::FromBytes(5, "1\0 2 3");
  DUQType* v = ParseValueText(&blob, text);
  ASSERT_NE(v, nullptr);
  EXPECT_TRUE(v->isKind(DUQKind::UnsignedType));
}

// Nested(2) is "DUQTypeContainer { DUQTypeContainer { 1u } }": depth counts the containers, not
// the number inside them.
std::string Nested(int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += "DUQTypeContainer { ";
  text += "1u";
  for (int i = 0; i < depth; ++i) text += " }";
  return text;
}

TEST(ParseValue, NestingIsLimited) {
  RegisteredMemoryBlob blob(4096);
  // 64 containers are the deepest nesting accepted and 65 the first refused, so the two calls pin
  // the limit from both sides. The text with 10000 shows that the parser gives up at the limit
  // however long the nesting goes on.
  EXPECT_NE(ParseValueText(&blob, ZRString(std::string_view(Nested(64)))), nullptr);
  ZRString report;
  EXPECT_EQ(ParseValueText(&blob, ZRString(std::string_view(Nested(65))), &report), nullptr);
  EXPECT_EQ(report, "1: Parser stack overflow\n");
  // Cleared so that the next comparison can be met only by the message of the next parse, which is
  // the same text.
  report = "";
  EXPECT_EQ(ParseValueText(&blob, ZRString(std::string_view(Nested(10000))), &report), nullptr);
  EXPECT_EQ(report, "1: Parser stack overflow\n");
  // Open braces without end, in the place of a statement's argument. Only the null result is
  // required here, not a particular message.
  std::string blocks(10000, '{');
  EXPECT_EQ(ParseValueText(&blob, ZRString(std::string_view("16 5 " + blocks))), nullptr);
}

TEST(ParseValueConcurrent, SameTextOnManyThreads) {
  // The one object the parsers share, and it is only read; blobs and results belong to a single
  // thread.
  const ZRString text(
      "LogArrayType { LogRecordType { 1 2.5 UnsignedArrayType { 1 2 3 } 0x1@a.b \"x\" } }");
  constexpr int kThreads = 8;
  std::vector<int> ok(kThreads, 0);  // not vector<bool>: its bits share words
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is copied because the loop changes it while threads are running. The rest can be captured
    // by reference, since the threads are joined before those variables go out of scope.
    threads.emplace_back([&, t] {
      bool good = true;
      for (int i = 0; i < 200 && good; ++i) {
        // Created anew in each round, so that setting up and tearing down blobs also happens at
        // the same time on all threads.
        RegisteredMemoryBlob blob(4096);
        RegisteredMemoryBlob ref(4096);
        DUQType* a = ParseValueText(&blob, text);
        DUQType* b = ParseValueText(&ref, text);
        // The null checks come first because a is dereferenced last. a != b makes sure that each
        // parse built its own object and did not hand out a shared one.
        good = a != nullptr && b != nullptr && a != b && a->isEqual(*b);
      }
      ok[t] = good;
    });
  }
  // All threads must be joined before ok is read, and also before the vector is destroyed, since
  // destroying a std::thread that is still joinable ends the program.
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_TRUE(ok[t]) << t;
}

}  // namespace
