#include "vyr/tree/registerobj.h"

#include <gtest/gtest.h>

#include "vyr/typescpp/duqtypes.h"

namespace {

TEST(RegisterObj, ValueIsParsedIntoTheCallersArena) {
  const ZRString text("5u");
  RegisterObj reg(1, 23, 0, ZRString("R"), &text);
  RegisteredMemoryBlob blob(4096);
  DUQType* v = reg.GetValue(&blob);
  ASSERT_NE(v, nullptr);
  ASSERT_TRUE(v->isKind(DUQKind::UnsignedType));
  EXPECT_EQ(static_cast<UnsignedType*>(v)->value(), 5u);
  EXPECT_EQ(v->blob(), &blob);
}

}  // namespace
