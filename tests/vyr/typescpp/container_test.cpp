/*
 * Checks value containers and typed structure arrays for order, indexing, equality, copying and
 * the refusal of unsuitable values. Each test builds its values in one arena; a second one, where
 * present, supplies foreign values or receives copies. A plain append demands a value from the
 * container's own arena, while duplicate and appendCopy are the ways across.
 */
#include <gtest/gtest.h>

#include "duq_test_util.h"

using namespace duqtest;

TEST(DUQContainer, AppendAndIndex) {
  auto arena = NewArena();
  auto other = NewArena();
  MemoryBlob* b = arena.get();
  auto* c = DUQNew<DUQTypeContainer>(b);
  for (uint32_t i = 0; i < 3; ++i) c->append(U(b, i + 10));
  EXPECT_EQ(c->count(), 3);
  EXPECT_TRUE(c->at(2)->isEqual(*U(b, 12)));
  EXPECT_EQ(ThrownText([&] { c->append(U(other.get(), 1)); }),
            "DUQType::FromWrongBlob(): inserted into one from a different blob");
  // The refused append must leave the container as it was.
  EXPECT_EQ(c->count(), 3);
  // The callback captures nothing, so the total travels through the ctx pointer: 10 + 11 + 12 =
  // 33.
  uint32_t sum = 0;
  c->forEach(
      [](DUQType* v, void* ctx) {
        *static_cast<uint32_t*>(ctx) += DUQTypeCast<UnsignedType>(v)->value();
      },
      &sum);
  EXPECT_EQ(sum, 33u);
}

// Values lie in segments that grow; every count around a segment's end keeps order, indexing,
// equality and copies right.
TEST(DUQContainer, ManyValuesAcrossSegments) {
  auto arena = NewArena();
  auto other = NewArena();
  MemoryBlob* b = arena.get();
  for (uint32_t n : {0u, 1u, 7u, 8u, 9u, 24u, 25u, 2000u}) {
    auto* c = DUQNew<DUQTypeContainer>(b);
    for (uint32_t i = 0; i < n; ++i) c->append(U(b, i));
    ASSERT_EQ(c->count(), static_cast<int32_t>(n));
    uint32_t next = 0;
    for (DUQType* v : *c) EXPECT_EQ(DUQTypeCast<UnsignedType>(v)->value(), next++) << n;
    // Catches an iteration that stops early, which the checks inside the loop would miss.
    EXPECT_EQ(next, n);
    // For n = 0, n - 1 wraps to the largest uint32_t; the i < n test below then skips all three
    // indexes.
    for (uint32_t i : {0u, n / 2, n - 1}) {
      if (i < n) {
        EXPECT_EQ(DUQTypeCast<UnsignedType>(c->at(i))->value(), i) << n;
      }
    }
    EXPECT_THROW(c->at(n), DUQType::BadIndex) << n;
    auto* copy = DUQTypeCast<DUQTypeContainer>(c->duplicate(other.get()));
    EXPECT_TRUE(copy->isEqual(*c)) << n;
    if (n == 0) continue;
    // The new value comes from the copy's arena, as append requires. If the copy shared storage
    // with c, both would grow and still compare equal.
    copy->append(U(other.get(), 0));
    EXPECT_FALSE(copy->isEqual(*c)) << n;
  }
}

TEST(DUQContainer, Equality) {
  auto arena = NewArena();
  MemoryBlob* b = arena.get();
  // Each call builds a separate container, so equality here can only come from the contents.
  auto make = [&](std::initializer_list<uint32_t> values) {
    auto* c = DUQNew<DUQTypeContainer>(b);
    for (uint32_t v : values) c->append(U(b, v));
    return c;
  };
  EXPECT_TRUE(make({})->isEqual(*make({})));
  EXPECT_TRUE(make({1, 2})->isEqual(*make({1, 2})));
  EXPECT_FALSE(make({1, 2})->isEqual(*make({2, 1})));
  EXPECT_FALSE(make({1, 2})->isEqual(*make({1, 2, 3})));
  EXPECT_FALSE(make({1})->isEqual(*DUQNew<DUQTypeList>(b, make({1}))));
}

TEST(DUQStrucArray, TypedAppend) {
  auto arena = NewArena();
  auto other = NewArena();
  MemoryBlob* b = arena.get();
  auto* ranges = DUQNew<DUQStrucArray<RangeType>>(b);
  // This value has the right arena and the wrong class, the next one the reverse, so each append
  // trips just one check.
  EXPECT_EQ(ThrownText([&] { ranges->append(DUQNew<LogRecordType>(b)); }), "Invalid Type");
  EXPECT_EQ(ThrownText([&] { ranges->append(DUQNew<RangeType>(other.get(), 1u, 2u)); }),
            "DUQType::FromWrongBlob(): inserted into one from a different blob");
  ranges->append(DUQNew<RangeType>(b, 1u, 2u));
  EXPECT_EQ(ranges->count(), 1);
  EXPECT_EQ(ranges->structureId(), RANGE_KEY);

  auto* records = DUQNew<DUQStrucArray<LogRecordType>>(b);
  auto* foreign = DUQNew<LogRecordType>(other.get());
  // Unlike append, appendCopy accepts a value from another arena and stores a duplicate in its
  // own; the class check still applies.
  records->appendCopy(foreign);
  ASSERT_EQ(records->count(), 1);
  EXPECT_NE(records->at(0), foreign);
  EXPECT_EQ(records->at(0)->blob(), b);
  EXPECT_EQ(ThrownText([&] { records->appendCopy(DUQNew<RangeType>(b, 1u, 2u)); }), "Invalid Type");

  // No value has the unknown structure's name.
  auto* unknown = DUQNew<DUQStrucArray<UnknownStructure>>(b);
  for (const NamedValue& nv : EveryClass(b))
    EXPECT_THROW(unknown->append(nv.value), DUQType::InvalidType) << nv.label;
  EXPECT_EQ(unknown->structureId(), UNKNOWN_STRUCTURE_KEY);
}

TEST(DUQStrucArray, EqualityAndDuplicate) {
  auto arena = NewArena();
  auto other = NewArena();
  MemoryBlob* b = arena.get();
  // With no elements to compare, the differing element classes do not make the arrays unequal.
  EXPECT_TRUE(DUQNew<DUQStrucArray<AlarmType>>(b)->isEqual(*DUQNew<DUQStrucArray<EventType>>(b)));
  auto* handles = DUQNew<DUQStrucArray<ExtendedHandleType>>(b);
  handles->append(DUQNew<ExtendedHandleType>(b, 1u));
  handles->append(DUQNew<ExtendedHandleType>(b, 2u, "x.y"));
  auto* copy = static_cast<DUQStrucArrayBase*>(handles->duplicate(other.get()));
  EXPECT_EQ(copy->kind(), DUQKind::ExtendedHandleArrayType);
  EXPECT_TRUE(copy->isEqual(*handles));
  // The copy is deep: the container and its elements are new objects, and the elements lie in the
  // target arena.
  EXPECT_NE(copy->container(), handles->container());
  EXPECT_NE(copy->at(0), handles->at(0));
  EXPECT_EQ(copy->at(1)->blob(), other.get());
  EXPECT_FALSE(copy->isEqual(*DUQNew<DUQStrucArray<ExtendedHandleType>>(b)));
}
