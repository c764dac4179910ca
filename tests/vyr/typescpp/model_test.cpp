/*
 * Checks the behaviour that the typed values share: names, class tests by kind, equality, deep
 * copies, error messages and text output. Several tests build the EveryClass table in an arena of
 * their own, loop over its rows and put the row's label into failure output. Static names, error
 * messages and text forms use small tables written in place. Arenas are declared before the values
 * taken from them, because the values die with their arena.
 */
#include <gtest/gtest.h>

#include "duq_test_util.h"

using namespace duqtest;

TEST(DUQModel, EveryClassAnswersItsNames) {
  auto arena = NewArena();
  for (const NamedValue& nv : EveryClass(arena.get())) {
    // Adds the label to a failure of any check in this pass of the loop.
    SCOPED_TRACE(nv.label);
    EXPECT_EQ(nv.value->typeName(), nv.typeName);
    EXPECT_EQ(nv.value->structureName(), nv.structureName);
    // Names are shared copies of the one constant table.
    EXPECT_TRUE(nv.value->typeName().SharesWith(nv.value->typeName()));
  }
}

TEST(DUQModel, StaticTypeNamesMatchTheirClasses) {
  // These names are asked of the class, without a value. That also reaches UnknownStructure, of
  // which EveryClass holds only an array, and Statement, whose type name is StatementType.
  const std::pair<ZRString, const char*> cases[] = {
      {AlarmType::staticTypeName(), "AlarmType"},
      {BooleanType::staticTypeName(), "BooleanType"},
      {CalendarType::staticTypeName(), "CalendarType"},
      {DateType::staticTypeName(), "DateType"},
      {EventType::staticTypeName(), "EventType"},
      {ExtendedHandleType::staticTypeName(), "ExtendedHandleType"},
      {FixedPointType::staticTypeName(), "FixedPointType"},
      {Float32Type::staticTypeName(), "Float32Type"},
      {Float64Type::staticTypeName(), "Float64Type"},
      {LogRecordType::staticTypeName(), "LogRecordType"},
      {MethodSecurityType::staticTypeName(), "MethodSecurityType"},
      {DUQTypeList::staticTypeName(), "DUQTypeList"},
      {ProfileType::staticTypeName(), "ProfileType"},
      {RangeType::staticTypeName(), "RangeType"},
      {Statement::staticTypeName(), "StatementType"},
      {StringArrayType::staticTypeName(), "StringArrayType"},
      {UnknownStructure::staticTypeName(), "UnknownStructure"},
      {UnsignedArrayArrayType::staticTypeName(), "UnsignedArrayArrayType"},
      {UnsignedType::staticTypeName(), "UnsignedType"},
      {VoidType::staticTypeName(), "VoidType"},
      {WaveformType::staticTypeName(), "WaveformType"},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(name, expected);
  // The abstract and unused rows keep their structure names.
  EXPECT_EQ(DUQNames(DUQKind::DUQType).structure, "VYRType");
  EXPECT_EQ(DUQNames(DUQKind::CharArrayType).structure, "string");
  EXPECT_EQ(DUQNames(DUQKind::SimpleNumericLong).type, "SimpleNumericType<long>");
  EXPECT_EQ(DUQNames(DUQKind::WaveformArray).type, "WaveformArray");
}

// notEqual is the negation of isEqual for every pair, and a value equals itself (the classes
// built here hold no NaN).
// The class test by kind answers as the run-time type does, for every class and every class
// that casts name.
TEST(DUQModel, ClassTestByKindAgreesWithRunTimeType) {
  // dynamic_cast serves as the reference answer. Comparing the two results as booleans finds
  // errors both ways: a kind wrongly accepted and a kind wrongly refused. A new class is covered
  // only once it has a row in EveryClass.
  auto arena = NewArena();
  for (const NamedValue& nv : EveryClass(arena.get())) {
    const DUQType* v = nv.value;
    EXPECT_EQ(DUQIsA<NumericType>(v), dynamic_cast<const NumericType*>(v) != nullptr) << nv.label;
    EXPECT_EQ(DUQIsA<SimpleArray>(v), dynamic_cast<const SimpleArray*>(v) != nullptr) << nv.label;
    EXPECT_EQ(DUQIsA<CharArrayBase>(v), dynamic_cast<const CharArrayBase*>(v) != nullptr)
        << nv.label;
    EXPECT_EQ(DUQIsA<DUQTypeStructure>(v), dynamic_cast<const DUQTypeStructure*>(v) != nullptr)
        << nv.label;
    EXPECT_EQ(DUQIsA<UnsignedType>(v), dynamic_cast<const UnsignedType*>(v) != nullptr) << nv.label;
    EXPECT_EQ(DUQIsA<Uint32Array>(v), dynamic_cast<const Uint32Array*>(v) != nullptr) << nv.label;
    EXPECT_EQ(DUQIsA<DateType>(v), dynamic_cast<const DateType*>(v) != nullptr) << nv.label;
    EXPECT_EQ(DUQIsA<DUQTypeContainer>(v), dynamic_cast<const DUQTypeContainer*>(v) != nullptr)
        << nv.label;
  }
  // Null is simply not of the class for the test by kind, while the cast throws. Its message then
  // has nothing between the last parentheses, where a real value's class name stands.
  EXPECT_FALSE(DUQIsA<NumericType>(nullptr));
  EXPECT_EQ(ThrownText([] { DUQTypeCast<NumericType>(static_cast<DUQType*>(nullptr)); }),
            "InvalidType::Invalid dynamic_cast<Not a NewType>()");
}

TEST(DUQModel, NotEqualNegatesIsEqualForEveryPair) {
  auto arena = NewArena();
  // Both loops run over the same values, so each pair is tried in both orders, (a, b) and (b, a),
  // and each value also meets itself.
  const auto values = EveryClass(arena.get());
  for (const NamedValue& a : values) {
    EXPECT_TRUE(a.value->isEqual(*a.value)) << a.label;
    for (const NamedValue& b : values)
      EXPECT_NE(a.value->isEqual(*b.value), a.value->notEqual(*b.value))
          << a.label << " vs " << b.label;
  }
}

// A copy lives wholly in the target arena: it still prints and compares after the source arena
// is gone (AddressSanitizer reports any reference left behind).
TEST(DUQModel, DuplicateIsDeepAndEqual) {
  auto source = NewArena();
  auto target = NewArena();
  // Holds the label and the printed text of each original, taken while the source arena still
  // exists. After the reset this text is all that is left to compare with.
  std::vector<std::pair<std::string, std::string>> texts;
  std::vector<DUQType*> copies;
  for (const NamedValue& nv : EveryClass(source.get())) {
    // Exact labels are compared, so the StatementArray row is still copied.
    if (nv.label == "Program" || nv.label == "Invocation" || nv.label == "Statement") continue;
    DUQType* copy = nv.value->duplicate(target.get());
    // Proves the arena of the outermost object only. Whether the nested parts were copied too
    // shows after the source is reset.
    EXPECT_EQ(copy->blob(), target.get()) << nv.label;
    EXPECT_EQ(copy->kind(), nv.value->kind()) << nv.label;
    EXPECT_TRUE(copy->isEqual(*nv.value)) << nv.label;
    texts.emplace_back(nv.label, Print(*nv.value));
    copies.push_back(copy);
  }
  // Frees all originals. From here on only the copies and the saved texts may be used.
  source.reset();
  auto third = NewArena();
  for (size_t i = 0; i < copies.size(); ++i) {
    EXPECT_EQ(Print(*copies[i]), texts[i].second) << texts[i].first;
    // Copying the copy walks through its parts once more, so a part still pointing into the freed
    // source would be touched here.
    EXPECT_TRUE(copies[i]->duplicate(third.get())->isEqual(*copies[i])) << texts[i].first;
  }
}

TEST(DUQModel, ExceptionTexts) {
  auto a = NewArena();
  auto b = NewArena();
  MemoryBlob* pa = a.get();
  MemoryBlob* pb = b.get();
  // The action is stored, not run, so the exception is thrown inside ThrownText and not while the
  // table is being built.
  struct Case {
    const char* label;
    std::function<void()> action;
    const char* text;
  } cases[] = {
      {"wrong blob", [&] { DUQNew<MethodSecurityType>(pa, U(pa, 1), U(pb, 2)); },
       "DUQType::FromWrongBlob(): inserted into one from a different blob"},
      {"bad index", [&] { MakeArray<Uint16Array, uint16_t>(pa, {1})->element(1); }, "Bad Index"},
      {"container index",
       [&] {
         auto* c = DUQNew<DUQTypeContainer>(pa);
         // Three values make 0 to 2 the valid indexes, so 3 is the first bad one. The upper limit
         // in the message is the count less one; for the empty container of the next case, 0 - 1
         // wraps to 4294967295.
         for (uint32_t i = 0; i < 3; ++i) c->append(U(pa, i));
         c->at(3);
       },
       "Bad Index 3 Should be between 0 and 2"},
      {"empty container index", [&] { DUQNew<DUQTypeContainer>(pa)->at(0); },
       "Bad Index 0 Should be between 0 and 4294967295"},
      {"cast", [&] { DUQTypeCast<UnsignedType>(DUQNew<Float64Type>(pa, 1.0)); },
       "InvalidType::Invalid dynamic_cast<Not a NewType>(Float64Type)"},
      {"typed append",
       [&] { DUQNew<DUQStrucArray<RangeType>>(pa)->append(DUQNew<LogRecordType>(pa)); },
       "Invalid Type"},
      {"parse error",
       [&] { throw DUQType::ParseError("Caught parse error 6 during DUQType::write"); },
       "Parse Error Caught parse error 6 during DUQType::write"},
  };
  // ThrownText catches ZRXmsg, so each action must throw that class or one derived from it. An
  // action that throws nothing yields "<no throw>" and fails the comparison.
  for (const Case& c : cases) EXPECT_EQ(ThrownText(c.action), c.text) << c.label;
}

TEST(DUQModel, ToTextAndOneLine) {
  auto arena = NewArena();
  MemoryBlob* b = arena.get();
  struct Case {
    DUQType* value;
    // With 1, line breaks and tabs come out as blanks and a run of them is halved, rounded up. The
    // void text starts with four, which become two, and ends with two, which become one.
    int32_t oneLine;
    const char* text;
  } cases[] = {
      {DUQNew<VoidType>(b), 0, "\n\t\n\tvoid\n\t"},
      {DUQNew<VoidType>(b), 1, "  void "},
      {U(b, 5), 0, "\n\t5u"},
      {U(b, 5), 1, " 5u"},
      // A run of three blanks becomes two, of four becomes two.
      {MakeArray<Uint16Array, uint16_t>(b, {1, 2}), 1, " UnsignedArrayType {  1u 2u  }"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.value->toText(0, 6, c.oneLine), c.text);
  // asString of a structure is its text.
  DUQType* range = DUQNew<RangeType>(b, 1u, 9u);
  EXPECT_EQ(range->asString(0, 3, 1), range->toText(0, 3, 1));
}
