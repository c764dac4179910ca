/*
 * Checks the numeric value classes at the edges of their ranges: conversion to and from two-word
 * fixed point, reading one class as another, text output, equality and ordering. Most checks are
 * table rows whose expected results are written out as literals. The recurring rule is that
 * numbers are judged by value across classes, while compare gives 0 for operands it cannot order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "duq_test_util.h"

using namespace duqtest;

TEST(DUQScalar, FixedPointConversions) {
  // The two words form one 64-bit number counted in steps of 2^-31, so the value is high * 2 + low
  // / 2^31. For -3.0 that is -2 * 2 + 1 = -3, and for 0.5 it is 0 + 0x40000000 / 2^31. The low
  // word is unsigned and adds upwards, also for negative values.
  struct Case {
    double x;
    int32_t high;
    uint32_t low;
    double back;
  } cases[] = {
      {-1.0, -1, 0x80000000u, -1.0},
      {-3.0, -2, 0x80000000u, -3.0},
      {0.5, 0, 0x40000000u, 0.5},
      {2147483647.5, 0x3FFFFFFF, 0xC0000000u, 2147483647.5},
      {0.0, 0, 0, 0.0},
  };
  for (const Case& c : cases) {
    const FixedPoint f(c.x);
    EXPECT_EQ(f.high, c.high) << c.x;
    EXPECT_EQ(f.low, c.low) << c.x;
    EXPECT_EQ(f.toDouble(), c.back) << c.x;
  }
  // The words can hold more than the constructor from double accepts: INT32_MIN * 2 is
  // -4294967296, while a double must lie strictly between -2^31 and 2^31.
  EXPECT_EQ(FixedPoint(INT32_MIN, 0).toDouble(), -4294967296.0);
  // Both limits are themselves refused. NaN must be refused too, although it compares false
  // against either limit.
  const double outOfRange[] = {2147483648.0, -2147483648.0, std::nan(""),
                               std::numeric_limits<double>::infinity()};
  for (double x : outOfRange)
    EXPECT_EQ(ThrownTextOf<FixedPoint::FloatOutOfRange>([&] { FixedPoint f(x); }),
              "FixedPoint::FloatOutOfRange")
        << x;
  auto arena = NewArena();
  // 0x80000000 is 2147483648, the first whole number beyond the limit, so an unsigned value meets
  // the same range check.
  EXPECT_EQ(ThrownText([&] { U(arena.get(), 0x80000000u)->asFixedPoint(); }),
            "FixedPoint::FloatOutOfRange");
}

TEST(DUQScalar, Conversions) {
  auto arena = NewArena();
  MemoryBlob* b = arena.get();
  const double inf = std::numeric_limits<double>::infinity();
  // Fractions are cut towards zero before anything else: -2.7 becomes -2, which reads as
  // 4294967294 when unsigned. Truth follows the cut integer, so 0.5 is false.
  struct Case {
    const char* label;
    NumericType* v;
    int32_t asSigned;
    uint32_t asUnsigned;
    bool isTrue;
  } cases[] = {
      {"signed -1", DUQNew<SignedType>(b, -1), -1, 4294967295u, true},
      {"unsigned max", U(b, 4294967295u), -1, 4294967295u, true},
      {"float 0.5", DUQNew<Float64Type>(b, 0.5), 0, 0, false},
      {"float -2.7", DUQNew<Float64Type>(b, -2.7), -2, 4294967294u, true},
      // Beyond 32 bits: the low 32 bits of the 64-bit truncation.
      {"float 2^32+3", DUQNew<Float64Type>(b, 4294967299.0), 3, 3, true},
      // Undefined in the original: defined as 0 here.
      {"float 1e30", DUQNew<Float64Type>(b, 1e30), 0, 0, false},
      {"float inf", DUQNew<Float32Type>(b, static_cast<float>(inf)), 0, 0, false},
      {"float nan", DUQNew<Float64Type>(b, std::nan("")), 0, 0, false},
      {"fixed -1.5", DUQNew<FixedPointType>(b, FixedPoint(-1.5)), -1, 4294967295u, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.v->asSigned(), c.asSigned) << c.label;
    EXPECT_EQ(c.v->asUnsigned(), c.asUnsigned) << c.label;
    EXPECT_EQ(c.v->isTrue(), c.isTrue) << c.label;
  }
  EXPECT_EQ(U(b, 4294967295u)->asComplex(), std::complex<double>(4294967295.0, 0.0));
  EXPECT_EQ(DUQNew<Float32Type>(b, 0.1f)->asFloat64(), static_cast<double>(0.1f));
  // Too large for a float, so it becomes infinity and keeps its sign.
  EXPECT_EQ(DUQNew<Float64Type>(b, -1e300)->asFloat32(), -std::numeric_limits<float>::infinity());
  // This double lies slightly above the largest float but rounds to it, so passing the limit does
  // not by itself give infinity.
  EXPECT_EQ(DUQNew<Float64Type>(b, 3.4028235e38)->asFloat32(), std::numeric_limits<float>::max());
}

TEST(DUQScalar, AsString) {
  auto arena = NewArena();
  MemoryBlob* b = arena.get();
  const int32_t fixed = std::ios_base::fixed;
  // Precision 3 pads 2.5 to "2.500" but leaves integer classes alone, so -7 stays "-7". Precision
  // -1 writes the digits the value needs and no trailing zeros: 100.0 gives "100" even in fixed
  // notation.
  struct Case {
    NumericType* v;
    int32_t flags;
    int32_t precision;
    const char* text;
  } cases[] = {
      {DUQNew<Float64Type>(b, 2.5), fixed, 3, "2.500"},
      {DUQNew<SignedType>(b, -7), fixed, 3, "-7"},
      {DUQNew<BooleanType>(b, 1u), fixed, 3, "1"},
      {DUQNew<CharType>(b, 65u), fixed, 3, "65"},
      {DUQNew<Float64Type>(b, 1234.5678), fixed, -1, "1234.5678"},
      {DUQNew<Float64Type>(b, 0.001234), fixed, -1, "0.001234"},
      {DUQNew<Float64Type>(b, 100.0), fixed, -1, "100"},
      {DUQNew<Float64Type>(b, 0.0), fixed, -1, "0"},
      {DUQNew<Float64Type>(b, 0.0), 0, -1, "0"},
      {DUQNew<Float32Type>(b, 2.5f), fixed, -1, "2.5"},
      {U(b, 12345), fixed, -1, "12345"},
      {DUQNew<Float64Type>(b, 1e300), 0, -1, "1e+300"},
      {DUQNew<Float64Type>(b, std::numeric_limits<double>::infinity()), fixed, -1, "inf"},
      {DUQNew<Float64Type>(b, -std::numeric_limits<double>::infinity()), 0, -1, "-inf"},
      {DUQNew<Float64Type>(b, std::nan("")), fixed, -1, "nan"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.v->asString(c.flags, c.precision, 0), c.text) << c.text;
}

TEST(DUQScalar, EqualityAndCompare) {
  auto arena = NewArena();
  MemoryBlob* b = arena.get();
  DUQType* u1 = U(b, 1);
  EXPECT_TRUE(u1->isEqual(*DUQNew<Float64Type>(b, 1.0)));
  EXPECT_TRUE(u1->isEqual(*DUQNew<FixedPointType>(b, FixedPoint(1.0))));
  // Both hold the same 32 bits, yet they differ: equality looks at the number, not the bit
  // pattern.
  EXPECT_FALSE(DUQNew<SignedType>(b, -1)->isEqual(*U(b, 4294967295u)));
  EXPECT_FALSE(u1->isEqual(*MakeArray<Uint32Array, uint32_t>(b, {1})));
  DUQType* nan = DUQNew<Float64Type>(b, std::nan(""));
  // Comparing a NaN with itself must fail, so isEqual cannot take a shortcut on equal addresses.
  EXPECT_FALSE(nan->isEqual(*nan));
  EXPECT_TRUE(DUQNew<VoidType>(b)->isEqual(*DUQNew<VoidType>(b)));
  EXPECT_FALSE(DUQNew<VoidType>(b)->isEqual(*DUQNew<DeltaType>(b)));

  // A result of 0 does not prove equality. It also comes back for different classes, as with
  // signed 5 against unsigned 1, and when a NaN is involved.
  struct Case {
    NumericType* a;
    NumericType* b;
    int result;
  } cases[] = {
      {DUQNew<SignedType>(b, 5), U(b, 1), 0},  // different classes
      {DUQNew<SignedType>(b, -1), DUQNew<SignedType>(b, 1), -1},
      {U(b, 4294967295u), U(b, 1), 1},
      {DUQNew<Float64Type>(b, 2.0), DUQNew<Float64Type>(b, 2.0), 0},
      {DUQNew<Float64Type>(b, std::nan("")), DUQNew<Float64Type>(b, 1.0), 0},
      {DUQNew<FixedPointType>(b, FixedPoint(-0.5)), DUQNew<FixedPointType>(b, FixedPoint(0.5)), -1},
      {DUQNew<Float32Type>(b, 1.0f), DUQNew<Float64Type>(b, 1.0), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.a->compare(*c.b), c.result);
}

TEST(DUQScalar, SetValueReplacesPayload) {
  auto arena = NewArena();
  auto* f = DUQNew<FixedPointType>(arena.get(), FixedPoint(1.0));
  // Given as raw words: -1 * 2 + 1 = -1.0. Starting from 1.0 makes a value that was not replaced
  // visible.
  f->setValue(FixedPoint(-1, 0x80000000u));
  EXPECT_EQ(f->asFloat64(), -1.0);
  auto* u = U(arena.get(), 3);
  u->setValue(9);
  EXPECT_EQ(u->value(), 9u);
}
