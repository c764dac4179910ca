/*
 * Pins the exact text that values produce when printed, whitespace included, by building them in
 * an arena and comparing complete strings. Text is taken through the Print helper, through Field
 * with a chosen indent, or from printOn directly, and the expected layout differs between these
 * routes. Table rows carry a label, so a failed comparison names its case. The later tests check
 * that the stream's flags survive both a normal and a throwing print, and which classes count as
 * named structures.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "duq_test_util.h"

using namespace duqtest;

namespace {

// Returns just what the value writes itself. A Uint16Array of 1, 2, 3 with indent "\n" gives
// "\n\t1u 2u 3u ", without the class name and braces that Print puts around an array.
std::string PrintOn(const DUQType& v, std::string_view indent) {
  std::ostringstream os;
  v.printOn(os, indent);
  return os.str();
}

// Fills the array with 1 to n, so each number shows its own position. With n = 12 the printed text
// passes the line break that follows the tenth element.
Sint32Array* Counting(MemoryBlob* b, uint32_t n) {
  auto* a = DUQNew<Sint32Array>(b, n);
  for (uint32_t i = 0; i < n; ++i) a->data()[i] = static_cast<int32_t>(i + 1);
  return a;
}

}  // namespace

TEST(DUQPrint, StreamOperatorTexts) {
  auto arena = NewArena();
  MemoryBlob* b = arena.get();
  auto* handles = DUQNew<DUQStrucArray<ExtendedHandleType>>(b);
  handles->append(DUQNew<ExtendedHandleType>(b, 1, "a.b"));
  handles->append(DUQNew<ExtendedHandleType>(b, 2));
  auto* strings = DUQNew<StringArrayType>(b);
  // The last argument differs between the two strings, yet both are expected as plain quoted text,
  // so it must leave no trace in the output.
  strings->strings()->append(DUQMakeChar08Array(b, "ab", true));
  strings->strings()->append(DUQMakeChar08Array(b, "c", false));
  auto* program = DUQNew<Program>(b);
  // Inside a statement the void argument stays on the statement's line, as in "0x6   void ", while
  // a void printed alone is surrounded by line breaks.
  program->append(DUQNew<Statement>(b, 0x11, DUQNew<MethodInvocation>(b, 6, DUQNew<VoidType>(b))));
  auto* record = DUQNew<LogRecordType>(b);
  // The time is left unset on purpose: the expected text is 9u, 0u, 5u, and the 0u in the middle
  // is the default time.
  record->setNumber(9);
  record->addValue(U(b, 5));
  auto* uarrays = DUQNew<UnsignedArrayArrayType>(b);
  uarrays->arrays()->append(MakeArray<Uint32Array, uint32_t>(b, {1}));
  auto* container = DUQNew<DUQTypeContainer>(b);
  container->append(U(b, 1));

  // The expected texts start with the indent "\n\t", and nested values move one tab further in.
  // Unsigned numbers carry a "u", a boolean holding 2 prints as true, and twelve elements take two
  // lines because a line ends after ten. Integer arrays print a name that hides their width: a
  // Uint08Array and a Uint32Array both appear as UnsignedArrayType, whereas a Float64Array keeps
  // its own name.
  struct Case {
    const char* label;
    DUQType* value;
    const char* text;
  } cases[] = {
      {"unsigned", U(b, 5), "\n\t5u"},
      {"signed", DUQNew<SignedType>(b, -5), "\n\t-5"},
      {"char", DUQNew<CharType>(b, 65u), "\n\t65"},
      {"boolean 2", DUQNew<BooleanType>(b, 2u), "\n\ttrue"},
      {"boolean 0", DUQNew<BooleanType>(b, 0u), "\n\tfalse"},
      {"float64 0.1", DUQNew<Float64Type>(b, 0.1), "\n\t0.1"},
      {"float64 third", DUQNew<Float64Type>(b, 1.0 / 3), "\n\t0.3333333333333333"},
      {"float64 large", DUQNew<Float64Type>(b, 1e20), "\n\t1e+20"},
      {"void", DUQNew<VoidType>(b), "\n\t\n\tvoid\n\t"},
      {"delta", DUQNew<DeltaType>(b), "\n\t"},
      {"uint32 array", MakeArray<Uint32Array, uint32_t>(b, {1, 2}),
       "\n\tUnsignedArrayType\n\t{\n\t\t1u 2u \n\t}"},
      {"sint32 array of 12", Counting(b, 12),
       "\n\tSignedArrayType\n\t{\n\t\t1 2 3 4 5 6 7 8 9 10 \n\t\t11 12 \n\t}"},
      {"uint08 array", MakeArray<Uint08Array, uint8_t>(b, {200}),
       "\n\tUnsignedArrayType\n\t{\n\t\t200u \n\t}"},
      {"sint08 array", MakeArray<Sint08Array, int8_t>(b, {-1}),
       "\n\tSignedArrayType\n\t{\n\t\t-1 \n\t}"},
      {"float64 array", MakeArray<Float64Array, double>(b, {2.5}),
       "\n\tFloat64Array\n\t{\n\t\t2.5 \n\t}"},
      {"char array", DUQMakeChar08Array(b, "ab", true), "\n\t\n\t\t\"ab\""},
      {"boolean array", MakeArray<Boolean08Array, uint8_t>(b, {1, 0}), "\n\t\n\t\t1 0 "},
      {"alarm", DUQNew<AlarmType>(b, U(b, 1), U(b, 2), U(b, 3)),
       "\n\tAlarmType\n\t{\n\t\t1u\n\t\t2u\n\t\t3u\n\t\n\t}"},
      {"range", DUQNew<RangeType>(b, 1u, 9u), "\n\tRangeType\n\t{1u 9u \n\t}"},
      {"handle with node name", DUQNew<ExtendedHandleType>(b, 31, "site.dev"),
       "\n\t\n\t\t0x1f@site.dev"},
      {"statement", DUQNew<Statement>(b, 16, DUQNew<MethodInvocation>(b, 5, U(b, 7))),
       "\n\t0x10 0x5  0x7u"},
      {"exception without message", DUQNew<ExceptionType>(b, U(b, 6), DUQNew<VoidType>(b), nullptr),
       "\n\tExceptionType\n\t{\n\t\t6u\n\t\t\n\t\tvoid\n\t\t\n\t\n\t}"},
      {"exception", DUQNew<ExceptionType>(b, 5u, *DUQNew<VoidType>(b), "No"),
       "\n\tExceptionType\n\t{\n\t\t5u\n\t\t\n\t\tvoid\n\t\t\n\t\t\n\t\t\t\"No\"\n\t\n\t}"},
      {"string array", strings, "\n\tStringArrayType\n\t{\n\t\t\"ab\"\n\t\t\"c\"\n\t\n\t}"},
      {"handle array", handles,
       "\n\tExtendedHandleArrayType\n\t{\n\t\t\n\t\t\t0x1@a.b\n\t\t\n\t\t\t"
       "ExtendedHandleType { 0x2 }\n\t\n\t}"},
      {"program", program, "\n\t\n\t\t0x11 0x6   void \n\t"},
      {"log record", record, "\n\tLogRecordType\n\t{\n\t\t9u\n\t\t0u\n\t\t5u\n\t\n\t}"},
      {"date", DUQNew<DateType>(b, U(b, 1), U(b, 2), U(b, 3)),
       "\n\tDateType\n\t{\n\t\t1u\n\t\t2u\n\t\t3u\n\t\n\t}"},
      {"method security", DUQNew<MethodSecurityType>(b, U(b, 22), U(b, 32)),
       "\n\tMethodSecurityType\n\t{\n\t\t22u\n\t\t32u\n\t\n\t}"},
      {"calendar",
       DUQNew<CalendarType>(b, DUQNew<DateType>(b, U(b, 1), U(b, 2), U(b, 3)),
                            MakeArray<Uint32Array, uint32_t>(b, {1, 2})),
       "\n\tCalendarType\n\t{\n\t\tDateType\n\t\t{ \n\t\t\t1u\n\t\t\t2u\n\t\t\t3u\n\t\t\n\t\t}"
       "\n\t\tUnsignedArrayType\n\t\t{ \n\t\t\t1u 2u \n\t\t}\n\t\n\t}"},
      {"waveform",
       DUQNew<WaveformType>(b, DUQNew<Float64Type>(b, 1.0), DUQNew<Float64Type>(b, 2.0),
                            DUQNew<Float64Type>(b, 3.0), DUQNew<Float64Type>(b, 4.0),
                            MakeArray<Sint16Array, int16_t>(b, {1, -1})),
       "\n\tWaveformType\n\t{\n\t\t1.0\n\t\t2.0\n\t\t3.0\n\t\t4.0"
       "\n\t\tSignedArrayType\n\t\t{ \n\t\t\t1 -1 \n\t\t}\n\t\n\t}"},
      {"unsigned arrays", uarrays,
       "\n\tUnsignedArrayArrayType\n\t{\n\t\tUnsignedArrayType\n\t\t{ \n\t\t\t1u \n\t\t}\n\t\n\t}"},
      {"container", container, "\n\tDUQTypeContainer\n\t{\n\t\t1u\n\t\n\t}"},
      {"char16 array", MakeArray<Char16Array, uint16_t>(b, {'a', 'b'}), "\n\t\n\t\t\"ab\""},
  };
  for (const Case& c : cases) EXPECT_EQ(Print(*c.value), c.text) << c.label;
}

TEST(DUQPrint, FieldPrinterAndPrintOn) {
  auto arena = NewArena();
  MemoryBlob* b = arena.get();
  auto* listValues = DUQNew<DUQTypeContainer>(b);
  listValues->append(U(b, 1));
  listValues->append(U(b, 2));
  // The container inside the list adds no heading of its own; its two values appear directly under
  // DUQTypeList. Field also writes a space after the opening brace, which Print leaves out at the
  // outermost level.
  EXPECT_EQ(Field(DUQNew<DUQTypeList>(b, listValues), "\n\t"),
            "\n\tDUQTypeList\n\t{ \n\t\t1u\n\t\t2u\n\t\n\t}");
  // A null field prints nothing, not even the indent, so an absent optional field leaves no blank
  // line behind.
  EXPECT_EQ(Field(nullptr, "\n\t"), "");

  EXPECT_EQ(PrintOn(*MakeArray<Uint16Array, uint16_t>(b, {1, 2, 3}), "\n"), "\n\t1u 2u 3u ");
  // The line ends right after the tenth element even when nothing follows it. The five characters
  // checked are "1", "0", a space, the newline and the tab.
  const std::string ten = PrintOn(*Counting(b, 10), "\n");
  EXPECT_EQ(ten.substr(ten.size() - 5), "10 \n\t");
  // Zero bytes are skipped rather than ending the text: 'A', 0, 'B' prints as "AB".
  EXPECT_EQ(PrintOn(*MakeArray<Char08Array, uint8_t>(b, {'A', 0, 'B'}), "\n"), "\n\t\"AB\"");
  // With a count of zero the null data pointer must not be read, and the result is an empty pair
  // of quotes.
  EXPECT_EQ(PrintOn(*DUQNew<Char08Array>(b, 0u, nullptr), "\n"), "\n\t\"\"");

  // The six fields hold different numbers, so two fields printed in the wrong order would change
  // the text. They come out in constructor order, followed by the bare indent.
  auto* event = DUQNew<EventType>(b, U(b, 3), U(b, 0), U(b, 1), U(b, 2), U(b, 4), U(b, 5));
  EXPECT_EQ(PrintOn(*event, "\n"), "\n\t3u\n\t0u\n\t1u\n\t2u\n\t4u\n\t5u\n");
}

// Forms that would not read back as the same class and value.
TEST(DUQPrint, RoundTripForms) {
  auto arena = NewArena();
  MemoryBlob* b = arena.get();
  // The forms keep class and value apart. A whole double gets ".0", a Float32Type ends in "f" and
  // a Float80Type in "L". 0.1 + 0.2 needs 17 digits, since fewer would read back as another
  // double. A Float32Type prints its widened value, but a Float32Array element is cut to nine
  // digits, so 0.1f shows as 0.1 there. A handle uses the @ form when its name has a dot,
  // otherwise braces, where "" separates an empty name from none.
  struct Case {
    const char* label;
    DUQType* value;
    const char* text;
  } cases[] = {
      {"whole float64", DUQNew<Float64Type>(b, 1.0), "\n\t1.0"},
      {"negative whole float64", DUQNew<Float64Type>(b, -2.0), "\n\t-2.0"},
      {"17 digits", DUQNew<Float64Type>(b, 0.1 + 0.2), "\n\t0.30000000000000004"},
      {"float32", DUQNew<Float32Type>(b, 0.1f), "\n\t0.1000000014901161f"},
      {"whole float32", DUQNew<Float32Type>(b, 2.0f), "\n\t2.0f"},
      {"float80", DUQNew<Float80Type>(b, 0.5), "\n\t0.5L"},
      {"float80 third", DUQNew<Float80Type>(b, 1.0 / 3), "\n\t0.33333333333333331L"},
      {"fixed point", DUQNew<FixedPointType>(b, FixedPoint(1.5)), "\n\t(FixedPointType)1.5"},
      {"float32 array", MakeArray<Float32Array, float>(b, {0.1f, 1.2345678f}),
       "\n\tFloat32Array\n\t{\n\t\t0.1 1.23456776 \n\t}"},
      {"quotes", DUQMakeChar08Array(b, "a\"b\\c", true), "\n\t\n\t\t\"a\\\"b\\\\c\""},
      {"handle without name", DUQNew<ExtendedHandleType>(b, 31),
       "\n\t\n\t\tExtendedHandleType { 0x1f }"},
      {"handle with empty name", DUQNew<ExtendedHandleType>(b, 31, ""),
       "\n\t\n\t\tExtendedHandleType { 0x1f \"\" }"},
      {"handle with plain name", DUQNew<ExtendedHandleType>(b, 31, "NODE1"),
       "\n\t\n\t\tExtendedHandleType { 0x1f \"NODE1\" }"},
      {"handle 0 with node name", DUQNew<ExtendedHandleType>(b, 0, "a.b"), "\n\t\n\t\t0x0@a.b"},
  };
  for (const Case& c : cases) EXPECT_EQ(Print(*c.value), c.text) << c.label;

  // The stream's own precision and notation apply to the plain forms.
  std::ostringstream os;
  os << std::fixed;
  os.precision(2);
  // An empty indent puts nothing in front, so the text is just the number and its suffix.
  DUQNew<Float80Type>(b, 0.25)->printOn(os, "");
  EXPECT_EQ(os.str(), "0.25L");
  // Handles and statements carry their prefix outside the stream operator too.
  EXPECT_EQ(DUQNew<Statement>(b, 16, DUQNew<MethodInvocation>(b, 5, U(b, 7)))->toText(0, 6, 0),
            "\n\t0x10 0x5  0x7u");
}

TEST(DUQPrint, StreamStateIsRestored) {
  auto arena = NewArena();
  MemoryBlob* b = arena.get();
  std::ostringstream os;
  const auto before = os.flags();
  // A statement prints its handle and method in hexadecimal, so it would leave the stream in
  // another base if the flags were not put back.
  os << *DUQNew<Statement>(b, 16, DUQNew<MethodInvocation>(b, 5, U(b, 7)));
  EXPECT_EQ(os.flags(), before);

  // A string list holding something else fails while printing; the flags come back anyway.
  auto* strings = DUQNew<StringArrayType>(b);
  // Appending the number succeeds, because the container does not check for strings; the class is
  // checked when the list is printed.
  strings->strings()->append(U(b, 1));
  EXPECT_THROW(os << *strings, DUQType::InvalidType);
  EXPECT_EQ(os.flags(), before);

  std::ostringstream failed;
  // The stream has already failed before the print, so the output must be dropped. The buffer is
  // still empty after the state is cleared.
  failed.setstate(std::ios_base::failbit);
  failed << *U(b, 5);
  failed.clear();
  EXPECT_EQ(failed.str(), "");
}

TEST(DUQPrint, NamedStructures) {
  auto arena = NewArena();
  for (const NamedValue& nv : EveryClass(arena.get())) {
    const std::string s = nv.structureName;
    // The expectation is derived from the structure name: "noname" and "string" mark values
    // without a named structure, and the rest must report one. A value added to EveryClass is
    // therefore checked here without a new row.
    EXPECT_EQ(IsNamedStructure(*nv.value), s != "noname" && s != "string") << nv.label;
  }
}
