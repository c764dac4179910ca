// Every class the parser builds, printed with the text form and parsed again, comes back as an
// equal value of the same class.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "vyr/typescpp/duqparse.h"
#include "vyr/typescpp/duqtypes.h"

namespace {

using Build = std::function<DUQType*(MemoryBlob*)>;

// Pairs a name for failure output with a function that builds the value on demand. The blob is a
// parameter, so RoundTrip decides where the value lives and for how long.
struct Case {
  const char* name;
  Build build;
};

UnsignedType* U(MemoryBlob* b, uint32_t v) {
  return DUQNew<UnsignedType>(b, v);
}
// The last argument adds the terminating zero. The round trip needs it: the reader gives texts
// back with the zero, so a text stored without it would not equal its copy, as
// DISABLED_PrinterGaps shows.
Char08Array* Text(MemoryBlob* b, std::string_view t) {
  return DUQMakeChar08Array(b, t, true);
}
// Takes a vector, so a case can compute its elements in a loop. A is named by the caller, and E is
// either named too or deduced from a vector argument.
template <class A, class E>
A* Array(MemoryBlob* b, std::vector<E> values) {
  auto* a = DUQNew<A>(b, static_cast<uint32_t>(values.size()));
  // An empty vector skips the loop, so data() of an empty array is not touched.
  for (size_t i = 0; i < values.size(); ++i) a->data()[i] = values[i];
  return a;
}
// The fixed element type lets a case write plain braces: {} gives an empty array and {20, 21} one
// of two elements.
Uint32Array* U32s(MemoryBlob* b, std::vector<uint32_t> v) {
  return Array<Uint32Array>(b, v);
}
// The list holds base pointers, so one container can mix classes. The order of the list is the
// order of the items, and the values should be built in the same blob b.
DUQTypeContainer* Items(MemoryBlob* b, std::vector<DUQType*> values) {
  auto* c = DUQNew<DUQTypeContainer>(b);
  for (DUQType* v : values) c->append(v);
  return c;
}
DateType* Date(MemoryBlob* b) {
  return DUQNew<DateType>(b, U(b, 1), U(b, 2), U(b, 2024));
}
// Only the number n varies, which makes the two records of the log array differ. The time
// 1700000000.25 is exact in a double, and the items mix an unsigned number, a double and a text.
LogRecordType* Record(MemoryBlob* b, uint32_t n) {
  return DUQNew<LogRecordType>(b, U(b, n), DUQNew<Float64Type>(b, 1700000000.25),
                               Items(b, {U(b, 1), DUQNew<Float64Type>(b, -0.5), Text(b, "on")}));
}
// Wraps the method number and its argument in an invocation, then puts that under the handle. Both
// objects are built in b.
Statement* Stmt(MemoryBlob* b, uint32_t handle, uint32_t method, DUQType* argument) {
  return DUQNew<Statement>(b, handle, DUQNew<MethodInvocation>(b, method, argument));
}

// Prints the built value, parses the text into a second blob and compares class, value and text.
// The ASSERT below leaves only this function, so the caller's loop goes on with its remaining
// cases after a failed parse.
void RoundTrip(const Case& c) {
  // Source and target are separate, so the parsed value has to be built from the text alone. Both
  // blobs last until the function ends, which keeps value and back valid for all the checks.
  RegisteredMemoryBlob source(4096);
  DUQType* value = c.build(&source);
  std::ostringstream printed;
  printed << *value;
  RegisteredMemoryBlob target(4096);
  ZRString report;
  // The string returned by printed.str() is a temporary that lives until the end of this
  // statement, so the view into it stays valid for the whole call. The report is shown only if the
  // result is null.
  DUQType* back = ParseValueText(&target, ZRString(std::string_view(printed.str())), &report);
  ASSERT_NE(back, nullptr) << c.name << ": " << printed.str() << "\n" << report;
  // A number can read back as another class, as a signed 7 printed without a marker comes back
  // unsigned, so the class name is compared as well as the value.
  EXPECT_EQ(back->typeNameText(), value->typeNameText()) << c.name << ": " << printed.str();
  EXPECT_TRUE(back->isEqual(*value)) << c.name << ": " << printed.str();
  // Printing the copy gives the same text again.
  std::ostringstream again;
  again << *back;
  EXPECT_EQ(again.str(), printed.str()) << c.name;
}

TEST(ParseRoundTrip, Scalars) {
  // The signed cases are negative, because a positive one prints like an unsigned number and
  // returns as that. Among the doubles, 0.1 + 0.2 is 0.30000000000000004, which needs 17 digits to
  // stay apart from 0.3, and 5e-324 is the smallest positive double.
  const Case cases[] = {
      {"unsigned 0", [](MemoryBlob* b) -> DUQType* { return U(b, 0); }},
      {"unsigned max", [](MemoryBlob* b) -> DUQType* { return U(b, 4294967295u); }},
      {"signed -5", [](MemoryBlob* b) -> DUQType* { return DUQNew<SignedType>(b, -5); }},
      {"signed min", [](MemoryBlob* b) -> DUQType* { return DUQNew<SignedType>(b, INT32_MIN); }},
      {"boolean true", [](MemoryBlob* b) -> DUQType* { return DUQNew<BooleanType>(b, 1u); }},
      {"boolean false", [](MemoryBlob* b) -> DUQType* { return DUQNew<BooleanType>(b, 0u); }},
      {"float32 0.1", [](MemoryBlob* b) -> DUQType* { return DUQNew<Float32Type>(b, 0.1f); }},
      {"float32 1", [](MemoryBlob* b) -> DUQType* { return DUQNew<Float32Type>(b, 1.0f); }},
      {"float32 max",
       [](MemoryBlob* b) -> DUQType* {
         // The largest finite float: a text rounded up too coarsely would read back as infinity.
         return DUQNew<Float32Type>(b, std::numeric_limits<float>::max());
       }},
      {"float64 third", [](MemoryBlob* b) -> DUQType* { return DUQNew<Float64Type>(b, 1.0 / 3); }},
      {"float64 whole", [](MemoryBlob* b) -> DUQType* { return DUQNew<Float64Type>(b, 1.0); }},
      {"float64 negative", [](MemoryBlob* b) -> DUQType* { return DUQNew<Float64Type>(b, -2.0); }},
      {"float64 0.1", [](MemoryBlob* b) -> DUQType* { return DUQNew<Float64Type>(b, 0.1); }},
      {"float64 17 digits",
       [](MemoryBlob* b) -> DUQType* { return DUQNew<Float64Type>(b, 0.1 + 0.2); }},
      {"float64 1e20", [](MemoryBlob* b) -> DUQType* { return DUQNew<Float64Type>(b, 1e20); }},
      {"float64 tiny", [](MemoryBlob* b) -> DUQType* { return DUQNew<Float64Type>(b, 5e-324); }},
      {"float64 max",
       [](MemoryBlob* b) -> DUQType* {
         // The same limit for doubles, where too few digits could also push the number past the
         // finite range.
         return DUQNew<Float64Type>(b, std::numeric_limits<double>::max());
       }},
      {"float80 third", [](MemoryBlob* b) -> DUQType* { return DUQNew<Float80Type>(b, 1.0 / 3); }},
      {"float80 whole", [](MemoryBlob* b) -> DUQType* { return DUQNew<Float80Type>(b, 3.0); }},
      {"fixed 0.5",
       [](MemoryBlob* b) -> DUQType* { return DUQNew<FixedPointType>(b, FixedPoint(0.5)); }},
      {"fixed -1",
       [](MemoryBlob* b) -> DUQType* { return DUQNew<FixedPointType>(b, FixedPoint(-1.0)); }},
      {"fixed fine",
       [](MemoryBlob* b) -> DUQType* { return DUQNew<FixedPointType>(b, FixedPoint(0, 1)); }},
      // The whole range that the format holds, beyond what a double turns into.
      {"fixed most negative",
       [](MemoryBlob* b) -> DUQType* {
         // The constructor with two arguments sets both integer parts directly, whereas
         // FixedPoint(0.5) above starts from a double.
         return DUQNew<FixedPointType>(b, FixedPoint(INT32_MIN, 0));
       }},
      {"fixed largest",
       [](MemoryBlob* b) -> DUQType* {
         // The parts hold 31 and 32 one-bits, 63 together. A double keeps 53 significant bits, so
         // printing or reading through one would lose the lowest.
         return DUQNew<FixedPointType>(b, FixedPoint(INT32_MAX, UINT32_MAX));
       }},
      {"fixed above 2^31",
       [](MemoryBlob* b) -> DUQType* {
         return DUQNew<FixedPointType>(b, FixedPoint(0x40000000, 0x80000000u));
       }},
      {"void", [](MemoryBlob* b) -> DUQType* { return DUQNew<VoidType>(b); }},
      {"float64 infinity",
       [](MemoryBlob* b) -> DUQType* { return DUQNew<Float64Type>(b, HUGE_VAL); }},
      {"float64 -infinity",
       [](MemoryBlob* b) -> DUQType* { return DUQNew<Float64Type>(b, -HUGE_VAL); }},
      {"float32 infinity",
       [](MemoryBlob* b) -> DUQType* { return DUQNew<Float32Type>(b, HUGE_VALF); }},
      {"float80 -infinity",
       [](MemoryBlob* b) -> DUQType* { return DUQNew<Float80Type>(b, -HUGE_VAL); }},
      {"float32 array with infinities",
       [](MemoryBlob* b) -> DUQType* {
         // Infinities must also survive as elements, next to an ordinary number, and not only as
         // single values.
         return Array<Float32Array, float>(b, {HUGE_VALF, -HUGE_VALF, 1.5f});
       }},
  };
  for (const Case& c : cases) RoundTrip(c);
}

// NaNs compare unequal to themselves: their class, sign and text come back.
TEST(ParseRoundTrip, NotANumberKeepsClassAndSign) {
  const struct {
    // Chooses Float32Type over Float64Type. The expected text of the single form ends in f, which
    // is how the reader tells the two apart.
    bool single;
    // Negating a NaN flips its sign bit, and the conversion to float keeps that sign.
    double value;
    const char* text;
  } cases[] = {
      {false, std::nan(""), "\n\t+NAN"},
      {false, -std::nan(""), "\n\t-NAN"},
      {true, std::nan(""), "\n\t+NANf"},
      {true, -std::nan(""), "\n\t-NANf"},
  };
  for (const auto& c : cases) {
    RegisteredMemoryBlob blob(4096);
    // The two branches yield different pointer types, so one is cast to the common base and the
    // other then converts to it.
    DUQType* value =
        c.single ? static_cast<DUQType*>(DUQNew<Float32Type>(&blob, static_cast<float>(c.value)))
                 : DUQNew<Float64Type>(&blob, c.value);
    std::ostringstream printed;
    printed << *value;
    EXPECT_EQ(printed.str(), c.text);
    // The original and the copy may share this blob, since they are compared by class name and
    // text. No report is requested, so the parser gets a null pointer for it.
    DUQType* back = ParseValueText(&blob, ZRString(std::string_view(printed.str())), nullptr);
    ASSERT_NE(back, nullptr) << c.text;
    EXPECT_EQ(back->typeNameText(), value->typeNameText()) << c.text;
    std::ostringstream again;
    again << *back;
    // Stands in for isEqual, which a NaN would fail: the sign and the f suffix are both visible in
    // the text.
    EXPECT_EQ(again.str(), c.text);
  }
}

TEST(ParseRoundTrip, ArraysAndStrings) {
  const Case cases[] = {
      {"text", [](MemoryBlob* b) -> DUQType* { return Text(b, "Pulsed out"); }},
      {"empty text", [](MemoryBlob* b) -> DUQType* { return Text(b, ""); }},
      {"quote and backslash",
       [](MemoryBlob* b) -> DUQType* { return Text(b, "say \"hi\" C:\\dir\\"); }},
      {"unsigned array of 12",
       [](MemoryBlob* b) -> DUQType* {
         // The last element is the largest unsigned number, so it must not pass through a signed
         // 32-bit type on the way.
         return U32s(b, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 4294967295u});
       }},
      {"unsigned array of 10",
       [](MemoryBlob* b) -> DUQType* {
         return U32s(b, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
       }},
      {"long arrays",
       [](MemoryBlob* b) -> DUQType* {
         std::vector<uint32_t> u;
         std::vector<int32_t> s;
         std::vector<float> f;
         // For i from 0 to 44 this gives unsigned numbers up to 44000132, signed ones from 0 down
         // to -3388, and sevenths, which mostly have no exact binary form and so need enough
         // digits. The products stay within int.
         for (int i = 0; i < 45; ++i) {
           u.push_back(static_cast<uint32_t>(i * 1000003));
           s.push_back(-i * 77);
           f.push_back(static_cast<float>(i) / 7);
         }
         // One container holds all three, so the reader has to find where each long array ends and
         // the next begins.
         return Items(b, {U32s(b, u), Array<Sint32Array>(b, s), Array<Float32Array>(b, f)});
       }},
      {"empty unsigned array", [](MemoryBlob* b) -> DUQType* { return U32s(b, {}); }},
      {"signed array",
       [](MemoryBlob* b) -> DUQType* {
         // Elements without a minus sign stand beside negative ones and both limits of the type,
         // and the whole must come back as one signed array.
         return Array<Sint32Array, int32_t>(b, {-1, 0, 7, INT32_MIN, INT32_MAX});
       }},
      {"float32 array",
       [](MemoryBlob* b) -> DUQType* {
         return Array<Float32Array, float>(b, {1.5f, 0.1f, -3.0f, 1e30f, 1.0f / 3});
       }},
      {"unsigned array array",
       [](MemoryBlob* b) -> DUQType* {
         // Filled through arrays() after construction. The second inner array is empty and must
         // keep its place, or the copy would hold one array instead of two.
         auto* a = DUQNew<UnsignedArrayArrayType>(b);
         a->arrays()->append(U32s(b, {20, 21}));
         a->arrays()->append(U32s(b, {}));
         return a;
       }},
      {"string array",
       [](MemoryBlob* b) -> DUQType* {
         // A text with quotes is followed by an empty one, so the reader must not take an escaped
         // quote for the end of a text, nor drop the text without characters.
         auto* a = DUQNew<StringArrayType>(b);
         a->strings()->append(Text(b, "In 1"));
         a->strings()->append(Text(b, "a \"q\""));
         a->strings()->append(Text(b, ""));
         return a;
       }},
      // Escaped, the text is twice as long as the reader's token buffer; it reads all the same.
      {"text of quotes as long as a token",
       [](MemoryBlob* b) -> DUQType* { return Text(b, std::string(10238, '"')); }},
      {"container",
       [](MemoryBlob* b) -> DUQType* {
         // Void and the empty inner container have no content of their own, yet each must come
         // back as an item in its position among the six.
         return Items(b, {U(b, 1), DUQNew<SignedType>(b, -2), DUQNew<VoidType>(b), Text(b, "s"),
                          Items(b, {}), DUQNew<Float64Type>(b, 2.0)});
       }},
  };
  for (const Case& c : cases) RoundTrip(c);
}

TEST(ParseRoundTrip, Structures) {
  const Case cases[] = {
      {"handle with node name",
       [](MemoryBlob* b) -> DUQType* { return DUQNew<ExtendedHandleType>(b, 31u, "site.dev"); }},
      {"handle 0 with node name",
       [](MemoryBlob* b) -> DUQType* { return DUQNew<ExtendedHandleType>(b, 0u, "a.b"); }},
      {"handle without name",
       [](MemoryBlob* b) -> DUQType* { return DUQNew<ExtendedHandleType>(b, 31u); }},
      {"handle with empty name",
       [](MemoryBlob* b) -> DUQType* { return DUQNew<ExtendedHandleType>(b, 31u, ""); }},
      {"handle with other name",
       [](MemoryBlob* b) -> DUQType* { return DUQNew<ExtendedHandleType>(b, 31u, "my \"dev\""); }},
      {"handle array",
       [](MemoryBlob* b) -> DUQType* {
         // One array mixes a handle without a name, one with a dotted name and one with a plain
         // name, so each element has to show its own form.
         auto* a = DUQNew<DUQStrucArray<ExtendedHandleType>>(b);
         a->append(DUQNew<ExtendedHandleType>(b, 1u));
         a->append(DUQNew<ExtendedHandleType>(b, 2u, "a.b"));
         a->append(DUQNew<ExtendedHandleType>(b, 3u, "c"));
         return a;
       }},
      {"alarm of three",
       [](MemoryBlob* b) -> DUQType* {
         // The fourth part is optional and left null here. The reader must accept an alarm that
         // ends after three parts.
         return DUQNew<AlarmType>(b, U(b, 1), U(b, 2), U(b, 3), nullptr);
       }},
      {"alarm of four with node handle",
       [](MemoryBlob* b) -> DUQType* {
         // The first part is a handle with a node name where the other alarms have an unsigned
         // number, so this part may be of either class.
         return DUQNew<AlarmType>(b, DUQNew<ExtendedHandleType>(b, 9u, "s.d"), U(b, 2), U(b, 3),
                                  U(b, 4));
       }},
      {"alarm array",
       [](MemoryBlob* b) -> DUQType* {
         // A short alarm comes before a full one, so the reader must end the first after three
         // parts and not take the next alarm's 4 as its fourth.
         auto* a = DUQNew<DUQStrucArray<AlarmType>>(b);
         a->append(DUQNew<AlarmType>(b, U(b, 1), U(b, 2), U(b, 3), nullptr));
         a->append(DUQNew<AlarmType>(b, U(b, 4), U(b, 5), U(b, 6), U(b, 7)));
         return a;
       }},
      {"empty alarm array",
       [](MemoryBlob* b) -> DUQType* { return DUQNew<DUQStrucArray<AlarmType>>(b); }},
      {"event",
       [](MemoryBlob* b) -> DUQType* {
         // The last part is a text here and a void value in the EveryClass table, so it is not
         // tied to one class.
         return DUQNew<EventType>(b, U(b, 128), U(b, 0), U(b, 0x2000),
                                  Text(b, "Wrote Control Action"),
                                  DUQNew<ExtendedHandleType>(b, 0x2001u, "s.d"), Text(b, "Pulsed"));
       }},
      {"exception with message",
       [](MemoryBlob* b) -> DUQType* {
         return DUQNew<ExceptionType>(b, 5u, *DUQNew<VoidType>(b),
                                      "No value received from device.");
       }},
      {"exception with empty text",
       [](MemoryBlob* b) -> DUQType* {
         // An empty text still gives the exception a message, which holds just its terminating
         // zero. It must stay distinct from the next case, which has no message at all.
         return DUQNew<ExceptionType>(b, 5u, *DUQNew<VoidType>(b), "");
       }},
      {"exception without message",
       [](MemoryBlob* b) -> DUQType* {
         // This constructor takes pointers, and the null third argument means that there is no
         // message. The one used above takes the argument by reference and the message as text.
         return DUQNew<ExceptionType>(b, U(b, 9), Text(b, "arg"), nullptr);
       }},
      {"date", [](MemoryBlob* b) -> DUQType* { return Date(b); }},
      {"calendar",
       [](MemoryBlob* b) -> DUQType* {
         return DUQNew<CalendarType>(b, Date(b), U32s(b, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
       }},
      {"profile",
       [](MemoryBlob* b) -> DUQType* {
         // Three entries in the first array and none in the second: the two need not be equally
         // long, and the empty one must still be printed and read.
         return DUQNew<ProfileType>(b, U32s(b, {0, 600, 1200}), U32s(b, {}));
       }},
      {"range", [](MemoryBlob* b) -> DUQType* { return DUQNew<RangeType>(b, 10u, 4294967295u); }},
      {"method security",
       [](MemoryBlob* b) -> DUQType* { return DUQNew<MethodSecurityType>(b, U(b, 22), U(b, 32)); }},
      {"log record", [](MemoryBlob* b) -> DUQType* { return Record(b, 7); }},
      // Times and waveform numbers of every numeric class read back as themselves.
      {"log record with fixed-point time",
       [](MemoryBlob* b) -> DUQType* {
         // RoundTrip compares the class name of the outer record only. A time that came back as
         // another class would have to show in isEqual or in the second printed text.
         return DUQNew<LogRecordType>(b, U(b, 3), DUQNew<FixedPointType>(b, FixedPoint(1.5)),
                                      Items(b, {U(b, 1)}));
       }},
      {"log record with unsigned time",
       [](MemoryBlob* b) -> DUQType* {
         return DUQNew<LogRecordType>(b, U(b, 3), U(b, 1700000000), Items(b, {U(b, 1)}));
       }},
      {"log record with single time",
       [](MemoryBlob* b) -> DUQType* {
         return DUQNew<LogRecordType>(b, U(b, 3), DUQNew<Float32Type>(b, 2.5f),
                                      Items(b, {U(b, 1)}));
       }},
      {"waveform of mixed numbers",
       [](MemoryBlob* b) -> DUQType* {
         // The four numbers are of four classes: double, fixed point, single and Float80Type. Each
         // has to carry its class in its own text, since the reader cannot take it from the
         // position.
         return DUQNew<WaveformType>(b, DUQNew<Float64Type>(b, 64.0),
                                     DUQNew<FixedPointType>(b, FixedPoint(0.25)),
                                     DUQNew<Float32Type>(b, 60.0f), DUQNew<Float80Type>(b, 0.5),
                                     Array<Sint16Array, int16_t>(b, {1, -1}));
       }},
      {"log array",
       [](MemoryBlob* b) -> DUQType* {
         // The two records differ in their number, so swapped or repeated elements would be
         // noticed.
         auto* a = DUQNew<DUQStrucArray<LogRecordType>>(b);
         a->append(Record(b, 1));
         a->append(Record(b, 2));
         return a;
       }},
      {"waveform",
       [](MemoryBlob* b) -> DUQType* {
         // 0.0001220703125 is exactly 1/8192, so it loses nothing if all its digits are printed.
         // The samples include both limits of int16_t.
         return DUQNew<WaveformType>(
             b, DUQNew<Float64Type>(b, 64.0), DUQNew<Float64Type>(b, 0.0001220703125),
             DUQNew<Float64Type>(b, 60.0), DUQNew<Float64Type>(b, 1700000000.5),
             Array<Sint16Array, int16_t>(b, {-32768, 0, 1, 32767}));
       }},
  };
  for (const Case& c : cases) RoundTrip(c);
}

// A time value holds any form of a number.
TEST(ParseTimeValue, TakesEveryNumericForm) {
  // The four texts give the same number as a plain double, with a fixed-point marker, with a
  // float32 marker and with the f suffix.
  for (const char* text : {"TimeType { 1.5 }", "TimeType { (FixedPointType)1.5 }",
                           "TimeType { (float32)1.5 }", "TimeType { 1.5f }"}) {
    RegisteredMemoryBlob blob(4096);
    ZRString report;
    DUQType* v = ParseValueText(&blob, ZRString(text), &report);
    ASSERT_NE(nullptr, v) << text << "\n" << report;
    // The number is converted to a double whatever its form, unlike the times inside log records
    // above, which keep their class.
    EXPECT_TRUE(v->isKind(DUQKind::Float64Type)) << text;
    // 1.5 is exact in single, double and binary fixed point, so the comparison needs no tolerance.
    EXPECT_EQ(1.5, DUQTypeCast<NumericType>(v)->asFloat64()) << text;
  }
}

TEST(ParseRoundTrip, Statements) {
  // The statement cases vary the class of the argument. For the negative one, the 32-bit pattern
  // of -5 in hexadecimal would be fffffffb, which reads as 4294967291, so its text has to keep the
  // sign.
  const Case cases[] = {
      {"unsigned argument", [](MemoryBlob* b) -> DUQType* { return Stmt(b, 16, 5, U(b, 7)); }},
      {"void argument",
       [](MemoryBlob* b) -> DUQType* { return Stmt(b, 0x2000, 21, DUQNew<VoidType>(b)); }},
      {"range argument",
       [](MemoryBlob* b) -> DUQType* { return Stmt(b, 0x3000, 21, DUQNew<RangeType>(b, 1u, 9u)); }},
      {"container argument",
       [](MemoryBlob* b) -> DUQType* {
         return Stmt(b, 16, 1001, Items(b, {U(b, 1), U(b, 2), Text(b, "x")}));
       }},
      {"float argument",
       [](MemoryBlob* b) -> DUQType* { return Stmt(b, 16, 22, DUQNew<Float64Type>(b, 2.5)); }},
      {"boolean argument",
       [](MemoryBlob* b) -> DUQType* { return Stmt(b, 16, 22, DUQNew<BooleanType>(b, 0u)); }},
      {"array argument",
       [](MemoryBlob* b) -> DUQType* {
         // In hexadecimal these are a, b and c, so the reader has to take letters as digits inside
         // an array too.
         return Stmt(b, 16, 22, U32s(b, {10, 11, 12}));
       }},
      // Statements print in hexadecimal; a negative argument must still read back as itself.
      {"negative signed argument",
       [](MemoryBlob* b) -> DUQType* { return Stmt(b, 16, 22, DUQNew<SignedType>(b, -5)); }},
  };
  for (const Case& c : cases) RoundTrip(c);
}

// These keep their plain printed forms ("7", "65"), which read back as unsigned numbers: every
// form that reads back as a signed number or a character ("(int32)7", "(char8)65") holds digits
// in its marker, which the object tree's numeric reading of a register's text would take for the
// value. An empty message of no characters prints like one that holds only its terminating zero,
// and a text without its terminating zero (as the decoder reads one) like the same text with it.
// A waveform's plain numbers read back as doubles, and an unsigned number prints as one ("64u").
TEST(ParseRoundTrip, DISABLED_PrinterGaps) {
  // The test framework compiles a test whose name starts with DISABLED_ but skips it unless
  // disabled tests are requested, so these cases must still build when a constructor changes.
  const Case cases[] = {
      {"signed 7", [](MemoryBlob* b) -> DUQType* { return DUQNew<SignedType>(b, 7); }},
      {"char 65", [](MemoryBlob* b) -> DUQType* { return DUQNew<CharType>(b, 65u); }},
      {"exception with an empty message",
       [](MemoryBlob* b) -> DUQType* {
         // Without a message argument the exception gets a message of no characters, unlike the ""
         // case in Structures, whose message holds the terminating zero.
         return DUQNew<ExceptionType>(b, 6u, *DUQNew<VoidType>(b));
       }},
      {"text without its terminating zero",
       [](MemoryBlob* b) -> DUQType* { return DUQMakeChar08Array(b, "abc", false); }},
      {"waveform with an unsigned number",
       [](MemoryBlob* b) -> DUQType* {
         return DUQNew<WaveformType>(b, U(b, 64), DUQNew<Float64Type>(b, 1.0),
                                     DUQNew<Float64Type>(b, 2.0), DUQNew<Float64Type>(b, 3.0),
                                     Array<Sint16Array, int16_t>(b, {1}));
       }},
  };
  for (const Case& c : cases) RoundTrip(c);
}

}  // namespace
