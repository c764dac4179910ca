// Shared helpers of the typed-value tests: arenas, texts, and one value of every class.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "vyr/typescpp/duqtypes.h"

namespace duqtest {

// The returned pointer owns the arena and what is built in it. Tests hold plain pointers to the
// values and never delete them, so none may be used once the arena is reset or out of scope.
inline std::unique_ptr<RegisteredMemoryBlob> NewArena() {
  return std::make_unique<RegisteredMemoryBlob>(4096);
}

// The value printed through the stream operator on a fresh stream.
inline std::string Print(const DUQType& v) {
  std::ostringstream os;
  os << v;
  return os.str();
}

// Calls PrintField directly instead of the stream operator, so the caller chooses the indent. The
// pointer is passed on without a null test.
inline std::string Field(const DUQType* v, std::string_view indent) {
  std::ostringstream os;
  PrintField(v, os, indent);
  return os.str();
}

// The message of the ZRXmsg that f throws, or "<no throw>".
inline std::string ThrownText(const std::function<void()>& f) {
  // Only ZRXmsg and classes derived from it are caught. Anything else that f throws leaves this
  // function and fails the running test. The message is copied into a string while the exception
  // object still exists.
  try {
    f();
  } catch (const ZRXmsg& e) {
    return e.Message().Str();
  }
  return "<no throw>";
}

// Like ThrownText, but the caller names the exception class, which must offer Message().Str().
// Another exception becomes a fixed text instead of passing through, so the comparison with the
// wanted message fails and the test goes on.
template <class E>
std::string ThrownTextOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const E& e) {
    return e.Message().Str();
  } catch (...) {
    return "<other exception>";
  }
  return "<no throw>";
}

// The value belongs to b. A structure that takes it as a part should live in the same blob:
// MethodSecurityType, for one, throws when a part comes from a different one.
inline UnsignedType* U(MemoryBlob* b, uint32_t v) {
  return DUQNew<UnsignedType>(b, v);
}

// A is the array class and E the type of the listed values. Callers name both, since E would
// otherwise be deduced from the literals: {1, 2} would give int instead of uint32_t.
template <class A, class E>
A* MakeArray(MemoryBlob* b, std::initializer_list<E> values) {
  auto* a = DUQNew<A>(b, static_cast<uint32_t>(values.size()));
  uint32_t i = 0;
  // The cast takes its target from a->data() inside decltype, which is not evaluated, so only the
  // pointer type counts. For {1, 2, 3} the loop fills elements 0, 1 and 2, and the assignment
  // converts E to the element type.
  for (E v : values) *static_cast<decltype(a->data())>(a->elementAddress(i++)) = v;
  return a;
}

// One row of the sample table. The value is not owned: it lives in the blob given to EveryClass
// and is valid only as long as that blob.
struct NamedValue {
  // Identifies the row in failure output and when a test leaves rows out. Type names cannot do
  // this because they repeat: the rows StatementArray and Program both have the type name Program.
  std::string label;
  DUQType* value;
  const char* typeName;
  // Not unique to a class: the three unsigned arrays share UnsignedArrayType, and the scalars
  // share noname.
  const char* structureName;
};

// One value of every class that can be built, with its exact names.
inline std::vector<NamedValue> EveryClass(MemoryBlob* b) {
  auto* container = DUQNew<DUQTypeContainer>(b);
  container->append(U(b, 1));
  container->append(DUQNew<Float64Type>(b, 2.5));
  auto* listValues = DUQNew<DUQTypeContainer>(b);
  listValues->append(U(b, 7));
  // One date serves two rows, as itself and as the first argument of the calendar, so a change to
  // it affects both.
  auto* date = DUQNew<DateType>(b, U(b, 1), U(b, 2), U(b, 3));
  auto* strings = DUQNew<StringArrayType>(b);
  strings->strings()->append(DUQMakeChar08Array(b, "abc", true));
  auto* uarrays = DUQNew<UnsignedArrayArrayType>(b);
  uarrays->arrays()->append(MakeArray<Uint32Array, uint32_t>(b, {1, 2}));
  auto* record = DUQNew<LogRecordType>(b);
  record->setNumber(9);
  record->addValue(U(b, 5));
  // Given one element, while the other rows made directly as DUQStrucArray stay empty.
  auto* handleArray = DUQNew<DUQStrucArray<ExtendedHandleType>>(b);
  handleArray->append(DUQNew<ExtendedHandleType>(b, 0x1f, "site.dev"));
  auto* program = DUQNew<Program>(b);
  // Used by the Invocation row and by stmt. The program gets a statement and an invocation of its
  // own.
  auto* inv = DUQNew<MethodInvocation>(b, 5, U(b, 7));
  auto* stmt = DUQNew<Statement>(b, 0x10, inv);
  program->append(DUQNew<Statement>(b, 0x11, DUQNew<MethodInvocation>(b, 6, DUQNew<VoidType>(b))));

  // The order of the rows carries no meaning, but the labels do: DuplicateIsDeepAndEqual skips
  // Program, Invocation and Statement by exact label, so renaming one would bring it into the copy
  // test. A class without a row here goes unseen by the tests that loop over the table.
  return {
      {"Unsigned", U(b, 5), "UnsignedType", "noname"},
      {"Char", DUQNew<CharType>(b, 65u), "CharType", "noname"},
      {"Boolean", DUQNew<BooleanType>(b, 1u), "BooleanType", "noname"},
      {"Signed", DUQNew<SignedType>(b, -5), "SignedType", "noname"},
      {"Float32", DUQNew<Float32Type>(b, 0.5f), "Float32Type", "noname"},
      {"Float64", DUQNew<Float64Type>(b, 0.25), "Float64Type", "noname"},
      {"Float80", DUQNew<Float80Type>(b, 0.75), "Float80Type", "noname"},
      {"FixedPoint", DUQNew<FixedPointType>(b, FixedPoint(1.5)), "FixedPointType", "noname"},
      {"Void", DUQNew<VoidType>(b), "VoidType", "noname"},
      {"Delta", DUQNew<DeltaType>(b), "DeltaType", "noname"},
      {"Char08", DUQMakeChar08Array(b, "hi", true), "Char08Array", "string"},
      {"Char16", MakeArray<Char16Array, uint16_t>(b, {'a', 'b'}), "Char16Array", "string"},
      {"Char32", MakeArray<Char32Array, uint32_t>(b, {'a'}), "Char32Array", "string"},
      {"Boolean08", MakeArray<Boolean08Array, uint8_t>(b, {1, 0}), "Boolean08Array", "noname"},
      {"Boolean16", MakeArray<Boolean16Array, uint16_t>(b, {1}), "Boolean16Array", "noname"},
      {"Boolean32", MakeArray<Boolean32Array, uint32_t>(b, {0}), "Boolean32Array", "noname"},
      {"Uint08", MakeArray<Uint08Array, uint8_t>(b, {200}), "Uint08Array", "UnsignedArrayType"},
      {"Uint16", MakeArray<Uint16Array, uint16_t>(b, {1, 2, 3}), "Uint16Array",
       "UnsignedArrayType"},
      {"Uint32", MakeArray<Uint32Array, uint32_t>(b, {4000000000u}), "Uint32Array",
       "UnsignedArrayType"},
      {"Sint08", MakeArray<Sint08Array, int8_t>(b, {-1}), "Sint08Array", "SignedArrayType"},
      {"Sint16", MakeArray<Sint16Array, int16_t>(b, {-300, 300}), "Sint16Array", "SignedArrayType"},
      {"Sint32", MakeArray<Sint32Array, int32_t>(b, {-70000}), "Sint32Array", "SignedArrayType"},
      {"Float32Arr", MakeArray<Float32Array, float>(b, {1.5f}), "Float32Array", "Float32Array"},
      {"Float64Arr", MakeArray<Float64Array, double>(b, {2.5}), "Float64Array", "Float64Array"},
      {"Float80Arr", MakeArray<Float80Array, double>(b, {3.5}), "Float80Array", "Float80Array"},
      {"Container", container, "DUQTypeContainer", "DUQTypeContainer"},
      {"List", DUQNew<DUQTypeList>(b, listValues), "DUQTypeList", "DUQTypeList"},
      {"Exception", DUQNew<ExceptionType>(b, 5u, *DUQNew<VoidType>(b), "No value"), "ExceptionType",
       "ExceptionType"},
      {"Handle", DUQNew<ExtendedHandleType>(b, 0x1f, "site.dev"), "ExtendedHandleType", "noname"},
      {"Event",
       DUQNew<EventType>(b, U(b, 3), U(b, 0), U(b, 0x100), DUQMakeChar08Array(b, "Pulsed", true),
                         DUQNew<ExtendedHandleType>(b, 0x200), DUQNew<VoidType>(b)),
       "EventType", "EventType"},
      {"Alarm", DUQNew<AlarmType>(b, U(b, 1), U(b, 2), U(b, 3), U(b, 4)), "AlarmType", "AlarmType"},
      {"MethodSecurity", DUQNew<MethodSecurityType>(b, U(b, 22), U(b, 32)), "MethodSecurityType",
       "MethodSecurityType"},
      {"Range", DUQNew<RangeType>(b, 10u, 20u), "RangeType", "RangeType"},
      {"LogRecord", record, "LogRecordType", "LogRecordType"},
      {"Waveform",
       DUQNew<WaveformType>(b, DUQNew<Float64Type>(b, 1.0), DUQNew<Float64Type>(b, 2.0),
                            DUQNew<Float64Type>(b, 3.0), DUQNew<Float64Type>(b, 4.0),
                            MakeArray<Sint16Array, int16_t>(b, {1, -1, 2})),
       "WaveformType", "WaveformType"},
      {"Date", date, "DateType", "DateType"},
      {"Calendar", DUQNew<CalendarType>(b, date, MakeArray<Uint32Array, uint32_t>(b, {1, 2})),
       "CalendarType", "CalendarType"},
      {"Profile",
       DUQNew<ProfileType>(b, MakeArray<Uint32Array, uint32_t>(b, {1}),
                           MakeArray<Uint32Array, uint32_t>(b, {2})),
       "ProfileType", "ProfileType"},
      {"StringArray", strings, "StringArrayType", "StringArrayType"},
      {"UnsignedArrayArray", uarrays, "UnsignedArrayArrayType", "UnsignedArrayArrayType"},
      {"AlarmArray", DUQNew<DUQStrucArray<AlarmType>>(b), "AlarmArray", "AlarmArray"},
      {"EventArray", DUQNew<DUQStrucArray<EventType>>(b), "EventArray", "EventArray"},
      {"HandleArray", handleArray, "ExtendedHandleArrayType", "ExtendedHandleArrayType"},
      {"ListArray", DUQNew<DUQStrucArray<DUQTypeList>>(b), "DUQTypeListArray", "DUQTypeListArray"},
      {"LogArray", DUQNew<DUQStrucArray<LogRecordType>>(b), "LogArrayType", "LogArrayType"},
      {"SecurityArray", DUQNew<DUQStrucArray<MethodSecurityType>>(b), "MethodSecurityArrayType",
       "MethodSecurityArrayType"},
      {"RangeArray", DUQNew<DUQStrucArray<RangeType>>(b), "RangeArray", "RangeArray"},
      {"StringArrayArray", DUQNew<DUQStrucArray<StringArrayType>>(b), "StringArrayArrayType",
       "StringArrayArrayType"},
      {"UAAArray", DUQNew<DUQStrucArray<UnsignedArrayArrayType>>(b), "UnsignedArrayArrayArrayType",
       "UnsignedArrayArrayArrayType"},
      {"WaveformArray", DUQNew<DUQStrucArray<WaveformType>>(b), "WaveformArray", "WaveformArray"},
      {"DateArray", DUQNew<DUQStrucArray<DateType>>(b), "DateArray", "DateArray"},
      {"CalendarArray", DUQNew<DUQStrucArray<CalendarType>>(b), "CalendarArray", "CalendarArray"},
      {"ProfileArray", DUQNew<DUQStrucArray<ProfileType>>(b), "ProfileArray", "ProfileArray"},
      {"UnknownArray", DUQNew<DUQStrucArray<UnknownStructure>>(b), "UnknownStructureArray",
       "UnknownStructureArray"},
      {"StatementArray", DUQNew<DUQStrucArray<Statement>>(b), "Program", "noname"},
      {"Program", program, "Program", "noname"},
      {"Invocation", inv, "MethodInvocation", "noname"},
      {"Statement", stmt, "StatementType", "noname"},
  };
}

}  // namespace duqtest
