/*
 * Checks the classes that are made of several fields: which parts they refuse at construction, how
 * they compare, and what they copy. Two arenas, a and b, are used throughout, because a structure
 * normally accepts only fields from its own arena. The tests separate operations that refuse a
 * foreign value from those that copy it in, by looking at the error text or at the blob of the
 * stored field. Absent, empty and filled optional fields are kept apart as three different states.
 */
#include <gtest/gtest.h>

#include "duq_test_util.h"

using namespace duqtest;

class DUQStructure : public ::testing::Test {
 protected:
  std::unique_ptr<RegisteredMemoryBlob> mA = NewArena();
  std::unique_ptr<RegisteredMemoryBlob> mB = NewArena();
  // Members are initialised in declaration order, so these raw pointers must stay below the owners
  // they are taken from. The owners keep the arenas alive for the length of a test.
  MemoryBlob* a = mA.get();
  MemoryBlob* b = mB.get();
};

TEST_F(DUQStructure, ConstructionChecks) {
  auto* text = DUQMakeChar08Array(a, "x", true);
  struct Case {
    const char* label;
    std::function<void()> build;
    const char* text;
  } cases[] = {
      {"event handle signed",
       [&] {
         // The signed 1 would fit as a handle number, but the check goes by class.
         DUQNew<EventType>(a, U(a, 1), U(a, 0), DUQNew<SignedType>(a, 1), text, U(a, 2), text);
       },
       "Not a handle"},
      {"event second handle",
       [&] { DUQNew<EventType>(a, U(a, 1), U(a, 0), U(a, 1), text, text, text); }, "Not a handle"},
      {"event wrong blob",
       [&] { DUQNew<EventType>(a, U(a, 1), U(b, 0), U(a, 1), text, U(a, 2), text); },
       "DUQType::FromWrongBlob(): inserted into one from a different blob"},
      {"alarm handle array", [&] { DUQNew<AlarmType>(a, text, U(a, 2), U(a, 3)); }, "Invalid Type"},
      {"alarm fourth elsewhere", [&] { DUQNew<AlarmType>(a, U(a, 1), U(a, 2), U(a, 3), U(b, 4)); },
       "DUQType::FromWrongBlob(): inserted into one from a different blob"},
      {"handle name elsewhere",
       [&] { DUQNew<ExtendedHandleType>(a, U(a, 1), DUQMakeChar08Array(b, "n", false)); },
       "DUQType::FromWrongBlob(): inserted into one from a different blob"},
      {"list elsewhere", [&] { DUQNew<DUQTypeList>(a, DUQNew<DUQTypeContainer>(b)); },
       "DUQType::FromWrongBlob(): inserted into one from a different blob"},
      {"waveform samples elsewhere",
       [&] {
         // One object serves as four fields, which is allowed within an arena, so the samples from
         // b are the only reason for the refusal.
         auto* n = DUQNew<Float64Type>(a, 1.0);
         DUQNew<WaveformType>(a, n, n, n, n, MakeArray<Sint16Array, int16_t>(b, {1}));
       },
       "DUQType::FromWrongBlob(): inserted into one from a different blob"},
      {"date elsewhere", [&] { DUQNew<DateType>(a, U(a, 1), U(a, 2), U(b, 3)); },
       "DUQType::FromWrongBlob(): inserted into one from a different blob"},
  };
  for (const Case& c : cases) EXPECT_EQ(ThrownText(c.build), c.text) << c.label;
  // An extended handle is a handle too.
  EXPECT_NO_THROW(DUQNew<EventType>(a, U(a, 1), U(a, 0), DUQNew<ExtendedHandleType>(a, 5u), text,
                                    U(a, 2), text));
}

TEST_F(DUQStructure, HandleNames) {
  auto* none = DUQNew<ExtendedHandleType>(a, 5u);
  auto* empty = DUQNew<ExtendedHandleType>(a, 5u, "");
  auto* one = DUQNew<ExtendedHandleType>(a, 5u, "n");
  // No name is a null field, while an empty name is an array of length zero. They compare unequal
  // below even though both handles are 5.
  EXPECT_EQ(none->nameField(), nullptr);
  ASSERT_NE(empty->nameField(), nullptr);
  EXPECT_EQ(empty->nameField()->count(), 0u);
  EXPECT_EQ(one->nameField()->count(), 1u);
  EXPECT_FALSE(none->isEqual(*empty));
  EXPECT_FALSE(none->isEqual(*one));
  EXPECT_TRUE(one->isEqual(*DUQNew<ExtendedHandleType>(b, 5u, "n")));
  EXPECT_TRUE(none->isEqual(*DUQNew<ExtendedHandleType>(b, 5u)));
  one->setHandle(6);
  EXPECT_EQ(one->handle(), 6u);
  EXPECT_EQ(DUQNew<RangeType>(a, 10u, 20u)->last(), 20u);
}

TEST_F(DUQStructure, Equality) {
  // A null fourth field gives an alarm of three fields, which is not equal to one that has four.
  auto alarm = [&](MemoryBlob* m, UnsignedType* fourth) {
    return DUQNew<AlarmType>(m, U(m, 1), U(m, 2), U(m, 3), fourth);
  };
  auto* text = DUQMakeChar08Array(a, "t", true);
  auto event = [&](uint32_t priority, DUQType* value) {
    return DUQNew<EventType>(a, U(a, priority), U(a, 0), U(a, 1), value, U(a, 2), text);
  };
  // The time arrives as a plain DUQType and is cast to a number, so one row can set a double 12.0
  // against an unsigned 12 and expect equality.
  auto record = [&](MemoryBlob* m, DUQType* time) {
    auto* values = DUQNew<DUQTypeContainer>(m);
    values->append(U(m, 4));
    return DUQNew<LogRecordType>(m, U(m, 3), DUQTypeCast<NumericType>(time), values);
  };
  auto strings = [&](std::initializer_list<const char*> texts) {
    auto* s = DUQNew<StringArrayType>(a);
    for (const char* t : texts) s->strings()->append(DUQMakeChar08Array(a, t, true));
    return s;
  };
  auto wave = [&](int16_t sample) {
    auto* n = DUQNew<Float64Type>(a, 1.0);
    return DUQNew<WaveformType>(a, n, n, n, n, MakeArray<Sint16Array, int16_t>(a, {1, sample}));
  };
  // Fields are compared by content, so equal values in different arenas match. Order matters as
  // well: "x", "y" differs from "y", "x".
  struct Case {
    const char* label;
    DUQType* x;
    DUQType* y;
    bool equal;
  } cases[] = {
      {"alarm 3 vs 4 fields", alarm(a, nullptr), alarm(a, U(a, 4)), false},
      {"alarm fourth across arenas", alarm(a, U(a, 4)), alarm(b, U(b, 4)), true},
      {"alarm vs event", alarm(a, nullptr), event(1, text), false},
      {"event priority", event(1, text), event(2, text), false},
      {"event value", event(1, text), event(1, U(a, 1)), false},
      {"event same", event(1, text), event(1, DUQMakeChar08Array(a, "t", true)), true},
      {"security across arenas", DUQNew<MethodSecurityType>(a, U(a, 22), U(a, 32)),
       DUQNew<MethodSecurityType>(b, U(b, 22), U(b, 32)), true},
      {"range", DUQNew<RangeType>(a, 1u, 2u), DUQNew<RangeType>(a, 1u, 3u), false},
      {"record time classes", record(a, DUQNew<Float64Type>(a, 12.0)), record(b, U(b, 12)), true},
      {"strings same order", strings({"x", "y"}), strings({"x", "y"}), true},
      {"strings swapped", strings({"x", "y"}), strings({"y", "x"}), false},
      {"waveform sample", wave(2), wave(3), false},
      {"waveform same", wave(2), wave(2), true},
  };
  for (const Case& c : cases) EXPECT_EQ(c.x->isEqual(*c.y), c.equal) << c.label;
}

TEST_F(DUQStructure, ExceptionMessages) {
  DUQType* v = DUQNew<VoidType>(a);
  auto* withText = DUQNew<ExceptionType>(a, 5u, *v, "No value received from device.");
  auto* emptyText = DUQNew<ExceptionType>(a, 5u, *v, "");
  auto* noText = DUQNew<ExceptionType>(a, 6u, *v);
  auto* absent = DUQNew<ExceptionType>(a, U(a, 6), v, nullptr);
  // The text has 30 characters and the count is 31, so one closing element is included. An empty
  // text therefore counts 1, an omitted one 0, and a null message stays null.
  EXPECT_EQ(withText->message()->count(), 31u);
  EXPECT_EQ(emptyText->message()->count(), 1u);
  EXPECT_EQ(noText->message()->count(), 0u);
  EXPECT_EQ(absent->message(), nullptr);
  EXPECT_EQ(DUQNew<ExceptionType>(a)->code(), 0u);

  EXPECT_TRUE(withText->isEqual(
      *DUQNew<ExceptionType>(b, 5u, *DUQNew<VoidType>(b), "No value received from device.")));
  EXPECT_FALSE(
      withText->isEqual(*DUQNew<ExceptionType>(a, 3u, *v, "No value received from device.")));
  // The code is 6 on both sides, so the difference is an empty message array against no message at
  // all.
  EXPECT_FALSE(noText->isEqual(*absent));
  EXPECT_FALSE(emptyText->isEqual(*DUQNew<ExceptionType>(a, 5u, *v)));
  EXPECT_TRUE(absent->isEqual(*absent->duplicate(b)));
  EXPECT_EQ(static_cast<ExceptionType*>(absent->duplicate(b))->message(), nullptr);

  // The value is copied into the error's arena.
  auto* fromOther = DUQNew<ExceptionType>(a, 3u, *U(b, 7), "Unknown error");
  EXPECT_EQ(fromOther->value()->blob(), a);
  // Each part of the copy must lie in b; a single pointer left into a would dangle once that arena
  // is gone.
  auto* copy = static_cast<ExceptionType*>(withText->duplicate(b));
  EXPECT_EQ(copy->codeField()->blob(), b);
  EXPECT_EQ(copy->value()->blob(), b);
  EXPECT_EQ(copy->message()->blob(), b);
}

TEST_F(DUQStructure, DuplicateChecksFieldClasses) {
  auto* date = DUQNew<DateType>(a, U(a, 1), U(a, 2), U(a, 3));
  auto* good = DUQNew<CalendarType>(a, date, MakeArray<Uint32Array, uint32_t>(a, {1}));
  // The constructor accepts the narrower array, and the field's class is checked only when the
  // calendar is duplicated. The error text names the class that was found.
  auto* bad = DUQNew<CalendarType>(a, date, MakeArray<Uint16Array, uint16_t>(a, {1}));
  auto* badProfile = DUQNew<ProfileType>(a, MakeArray<Uint32Array, uint32_t>(a, {1}), U(a, 1));
  EXPECT_TRUE(good->duplicate(b)->isEqual(*good));
  EXPECT_EQ(ThrownText([&] { bad->duplicate(b); }),
            "InvalidType::Invalid dynamic_cast<Not a NewType>(Uint16Array)");
  EXPECT_EQ(ThrownText([&] { badProfile->duplicate(b); }),
            "InvalidType::Invalid dynamic_cast<Not a NewType>(UnsignedType)");
}

TEST_F(DUQStructure, LogRecords) {
  auto* r = DUQNew<LogRecordType>(a);
  EXPECT_EQ(r->recordNumber(), 0u);
  // A new record already has an empty container, so values can be added without setting one first.
  EXPECT_EQ(r->valuesField()->count(), 0);
  r->setNumber(7);
  EXPECT_EQ(r->recordNumber(), 7u);
  // The time comes from b but is copied, and the returned pointer is the copy in a.
  EXPECT_EQ(r->setTime(*DUQNew<Float64Type>(b, 12.5))->blob(), a);
  EXPECT_EQ(ThrownText([&] { r->setTime(*MakeArray<Uint32Array, uint32_t>(a, {1})); }),
            "InvalidType::Invalid dynamic_cast<Not a NewType>(Uint32Array)");

  auto* three = DUQNew<DUQTypeContainer>(b);
  for (uint32_t i = 0; i < 3; ++i) three->append(U(b, i));
  // Adding a container adds its elements, so the count becomes 3 and not 1. They are copied into
  // a, although their source lies in b.
  r->addValue(three);
  ASSERT_EQ(r->valuesField()->count(), 3);
  EXPECT_EQ(r->valuesField()->at(2)->blob(), a);
  // A single value is not copied like a container's elements, so one from another arena is
  // refused.
  EXPECT_EQ(ThrownText([&] { r->addValue(U(b, 1)); }),
            "DUQType::FromWrongBlob(): inserted into one from a different blob");
  // The refused call must leave the old container in place, which means the arena is checked
  // before the field is assigned.
  DUQTypeContainer* before = r->valuesField();
  EXPECT_EQ(ThrownText([&] { r->setValues(DUQNew<DUQTypeContainer>(b)); }),
            "DUQType::FromWrongBlob(): inserted into one from a different blob");
  EXPECT_EQ(r->valuesField(), before);

  // This constructor takes time and values by reference and copies both, so foreign arguments are
  // accepted here.
  auto* built = DUQNew<LogRecordType>(a, 4u, *DUQNew<Float64Type>(b, 1.0), *three);
  EXPECT_EQ(built->timeField()->blob(), a);
  EXPECT_EQ(built->valuesField()->blob(), a);
  EXPECT_TRUE(built->valuesField()->isEqual(*three));
}

// A waveform never keeps samples that lie outside its arena: the recorder that handed them
// over may overwrite its buffer while the reply is still being built.
TEST_F(DUQStructure, WaveformCopiesForeignSamples) {
  int16_t recorderBuffer[3] = {1, 2, 3};
  // The array object belongs to a, but its elements stay in the local buffer, so checking the
  // object's arena alone would not notice them.
  auto* wrapped = DUQNew<Sint16Array>(a, 3u, recorderBuffer);
  auto* n = DUQNew<Float64Type>(a, 1.0);
  auto* wave = DUQNew<WaveformType>(a, n, n, n, n, wrapped);
  // Changed after construction: a waveform still reading the buffer would return 99 at index 1
  // instead of 2.0.
  recorderBuffer[1] = 99;
  ASSERT_NE(wave->samples(), wrapped);
  EXPECT_TRUE(a->Contains(wave->samples()->elements()));
  EXPECT_EQ(wave->samples()->elementAsDouble(1), 2.0);

  auto* inArena = MakeArray<Sint16Array, int16_t>(a, {4, 5});
  // Samples already inside the arena are kept as they are, so the very same array comes back and
  // no second copy is made.
  EXPECT_EQ(DUQNew<WaveformType>(a, n, n, n, n, inArena)->samples(), inArena);
}
