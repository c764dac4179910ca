/*
 * Checks typed arrays: element access, equality, copying and text. Each test builds its arrays in
 * an arena that frees them at the end, and some use a second arena to see where a result is
 * placed. Equality is by element value, so arrays of different classes can be equal.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "duq_test_util.h"

using namespace duqtest;

TEST(DUQArray, ElementAccess) {
  auto arena = NewArena();
  auto other = NewArena();
  MemoryBlob* b = arena.get();
  auto* s = MakeArray<Sint16Array, int16_t>(b, {-2, 7});
  EXPECT_EQ(s->element(0), -2);
  EXPECT_EQ(s->elementAsDouble(1), 7.0);
  auto* u = MakeArray<Uint08Array, uint8_t>(b, {255});
  EXPECT_EQ(u->element(0), 255u);

  // The element is made in the arena passed in, not in the array's own.
  NumericType* e = MakeArray<Float80Array, double>(b, {1.5})->elementAt(0, other.get());
  EXPECT_EQ(e->kind(), DUQKind::Float80Type);
  EXPECT_EQ(e->blob(), other.get());
  EXPECT_EQ((MakeArray<Char16Array, uint16_t>(b, {300})->elementAt(0, b)->kind()), DUQKind::CharType);
  EXPECT_EQ((MakeArray<Float32Array, float>(b, {0.5f})->elementAt(0, b)->kind()),
            DUQKind::Float32Type);

  // With no elements, even index 0 is out of range; with five, index 5 is the first that fails.
  SimpleArray* empty = DUQNew<Uint32Array>(b, 0u);
  auto* five = DUQNew<Uint32Array>(b, 5u);
  const std::function<void()> failures[] = {
      [&] { five->elementAt(5, b); },     [&] { five->element(5); },
      [&] { five->elementAsDouble(7); },  [&] { five->elementAddress(5); },
      [&] { empty->elementAsDouble(0); },
  };
  for (const auto& f : failures) EXPECT_EQ(ThrownText(f), "Bad Index");
  EXPECT_EQ(five->element(4), 0u);  // the zero-filled form
}

TEST(DUQArray, EqualityIgnoresTheInstance) {
  auto arena = NewArena();
  MemoryBlob* b = arena.get();
  struct Case {
    const char* label;
    DUQType* a;
    DUQType* b;
    bool equal;
  } cases[] = {
      {"float32 vs float64", MakeArray<Float32Array, float>(b, {1.5f}),
       MakeArray<Float64Array, double>(b, {1.5}), true},
      {"uint08 255 vs sint08 -1", MakeArray<Uint08Array, uint8_t>(b, {255}),
       MakeArray<Sint08Array, int8_t>(b, {-1}), false},
      {"empties", DUQNew<Uint32Array>(b, 0u), DUQNew<Char08Array>(b, 0u, nullptr), true},
      {"string vs bytes", DUQMakeChar08Array(b, "AB", false),
       MakeArray<Uint08Array, uint8_t>(b, {65, 66}), true},
      {"zero counts", DUQMakeChar08Array(b, "AB", true), DUQMakeChar08Array(b, "AB", false), false},
      {"not an array", MakeArray<Uint32Array, uint32_t>(b, {1}), U(b, 1), false},
      {"nan", MakeArray<Float64Array, double>(b, {std::nan("")}),
       MakeArray<Float64Array, double>(b, {std::nan("")}), false},
  };
  // Values count, not bytes: 255 and -1 share the byte FF but differ, while 1.5 is equal in both
  // float widths. NaN equals nothing, so such arrays differ even with the same contents.
  for (const Case& c : cases) EXPECT_EQ(c.a->isEqual(*c.b), c.equal) << c.label;
}

TEST(DUQArray, DuplicateOwnsItsElements) {
  auto arena = NewArena();
  auto other = NewArena();
  auto* src = MakeArray<Uint16Array, uint16_t>(arena.get(), {1, 2, 3});
  auto* copy = static_cast<Uint16Array*>(src->duplicate(other.get()));
  EXPECT_TRUE(copy->isEqual(*src));
  // The elements must lie in the target arena too, or the copy would dangle once the source arena
  // is gone.
  EXPECT_TRUE(other->Contains(copy->elements()));
  *static_cast<uint16_t*>(copy->elementAddress(1)) = 9;
  // The write of 9 into the copy must not show in the source.
  EXPECT_EQ(src->element(1), 2u);
}

TEST(DUQArray, CharacterText) {
  auto arena = NewArena();
  MemoryBlob* b = arena.get();
  // Text ends at the zero element, so the C after it is left out.
  EXPECT_EQ((MakeArray<Char08Array, uint8_t>(b, {'A', 'B', 0, 'C'})->asString(0, 3, 0)), "AB");
  // Only the low byte of each character is kept: 0x141 gives 0x41, an A.
  EXPECT_EQ((MakeArray<Char32Array, uint32_t>(b, {0x141, 0x142})->asString(0, 3, 0)), "AB");
  EXPECT_EQ(DUQNew<Char08Array>(b, 0u, nullptr)->asString(0, 3, 0), "");
  // Other arrays answer their text form.
  auto* u = MakeArray<Uint32Array, uint32_t>(b, {1});
  EXPECT_EQ(u->asString(0, 3, 0), u->toText(0, 3, 0));

  auto* withZero = DUQMakeChar08Array(b, "No value", true);
  // Eight characters and the closing zero make nine elements, so the zero is at index 8.
  EXPECT_EQ(withZero->count(), 9u);
  EXPECT_EQ(withZero->element(8), 0u);
  EXPECT_EQ(DUQMakeChar08Array(b, "ab", false)->count(), 2u);
}
