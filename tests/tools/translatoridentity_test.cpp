/*
 * Separately built identities differ and grow in creation order, while a copy keeps its source's.
 */
#include "tools/translatoridentity.h"

#include <gtest/gtest.h>

namespace {

TEST(TranslatorIdentity, EveryIdentityIsNew) {
  TranslatorIdentity a;
  TranslatorIdentity b;
  TranslatorIdentity copy(a);
  EXPECT_FALSE(a.SameIdentity(b));
  EXPECT_TRUE(a.SameIdentity(copy));
  EXPECT_LT(a.Identity(), b.Identity());
}

}  // namespace
