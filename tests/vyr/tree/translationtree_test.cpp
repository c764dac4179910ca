#include "vyr/tree/translationtree.h"

#include <gtest/gtest.h>

#include <set>

#include "vyr/tree/moduleobj.h"
#include "vyr/tree/registerobj.h"

namespace {

std::unique_ptr<VYRObj> Register(uint32_t handle) {
  return std::make_unique<RegisterObj>(handle, 23, 0, ZRString("R"), nullptr);
}

RefPtr<ObjList> TreeOf(std::initializer_list<uint32_t> handles) {
  RefPtr<ObjList> tree(new ObjList());
  for (uint32_t h : handles) tree->Insert(Register(h));
  return tree;
}

TEST(TranslationTree, FindsHandlesOfOneBucketAndLeavesMissesUntouched) {
  IRefPtr<TranslationTree> tree(new TranslationTree(TreeOf({7, 7 + 281, 7 + 2 * 281})));
  EXPECT_EQ(tree->Count(), 3u);
  for (uint32_t h : {7u, 7u + 281, 7u + 2 * 281}) {
    VYRObj* found = nullptr;
    ASSERT_TRUE(tree->Find(h, found)) << h;
    EXPECT_EQ(found->Handle(), h);
    EXPECT_EQ(found->OwningTree(), tree->Tree().Get());
  }
  VYRObj* untouched = reinterpret_cast<VYRObj*>(0x1234);
  EXPECT_FALSE(tree->Find(8, untouched));
  EXPECT_EQ(untouched, reinterpret_cast<VYRObj*>(0x1234));
  EXPECT_FALSE(tree->Contains(8));
  EXPECT_EQ(tree->Find(8), nullptr);
  EXPECT_TRUE(tree->Name().IsEmpty());
}

TEST(TranslationTree, IteratorVisitsEachObjectOnceInBucketOrder) {
  IRefPtr<TranslationTree> tree(new TranslationTree(TreeOf({300, 19, 5, 286, 0})));
  std::vector<uint32_t> seen;
  for (TranslationTreeIterator it(tree); it.Next();) {
    EXPECT_EQ(it.Object()->Handle(), it.Handle());
    seen.push_back(it.Handle());
  }
  // Buckets 0, 5, 19 (300 % 281), 19; within a bucket in insertion order.
  EXPECT_EQ(seen, (std::vector<uint32_t>{0, 5, 286, 300, 19}));
}

}  // namespace
