/*
 * Converts object handles and plain 32-bit numbers into values held in a blob, and checks single
 * handles with and without a name, then lists, including empty ones.
 */
#include <gtest/gtest.h>

#include <vector>

#include "duq_test_util.h"
#include "vyr/typescpp/duqhandles.h"

using namespace duqtest;

TEST(DUQHandles, Conversions) {
  auto arena = NewArena();
  MemoryBlob* b = arena.get();
  ExtendedHandleType* plain = MakeExtendedHandle(b, CompleteObjectHandle(0x1a2b));
  EXPECT_EQ(plain->handle(), 0x1a2bu);
  // Without a name the field is null, not an empty text, so callers must test it before use.
  EXPECT_EQ(plain->nameField(), nullptr);
  ExtendedHandleType* named = MakeExtendedHandle(b, CompleteObjectHandle(7, "NODE1"));
  ASSERT_NE(named->nameField(), nullptr);
  EXPECT_EQ(named->nameField()->text(), "NODE1");
  EXPECT_EQ(named->nameField()->count(), 5u);

  const std::vector<CompleteObjectHandle> list = {CompleteObjectHandle(1),
                                                  CompleteObjectHandle(2, "a.b")};
  auto* array = MakeHandleStrucArray(list, b);
  ASSERT_EQ(array->count(), 2);
  EXPECT_TRUE(array->at(1)->isEqual(*DUQNew<ExtendedHandleType>(b, 2u, "a.b")));
  EXPECT_EQ(MakeHandleStrucArray({}, b)->count(), 0);

  // The last check lays a span of 2^30 elements over these three: at 4 bytes each that is 2^32
  // bytes, one more than 32 bits can express.
  const std::vector<uint32_t> numbers = {5, 4000000000u, 0};
  Uint32Array* u = MakeHandleArray(b, numbers);
  ASSERT_EQ(u->count(), 3u);
  EXPECT_EQ(u->element(1), 4000000000u);
  EXPECT_EQ(MakeHandleArray(b, {})->count(), 0u);
  // A count whose storage would not fit 32 bits is refused before anything is sized or read.
  EXPECT_THROW(MakeHandleArray(b, std::span<const uint32_t>(numbers.data(), size_t{1} << 30)),
               ZRXmsg);
}
