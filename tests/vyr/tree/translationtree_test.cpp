/*
 * Tests the shared object tree and the holders, readers and iterators built on it. An ObjList owns
 * its objects and hashes them by handle into 281 buckets; a TranslationTree holds a reference to a
 * list, and readers and iterators keep that holder alive while they read. A counting object makes
 * deletion visible, so the lifetime tests can drop references in different orders and check when
 * the objects go. The last test reads one tree from several threads at once.
 */
#include "vyr/tree/translationtree.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "vyr/tree/registerobj.h"

namespace {

// Counts its live instances, so that tests see when a tree deletes its objects.
class CountedObj : public VYRObj {
 public:
  explicit CountedObj(uint32_t handle) : VYRObj(Args(handle)) { ++sLive; }
  ~CountedObj() override { --sLive; }
  // Atomic, so the count stays correct whichever thread drops the last reference to a tree.
  static inline std::atomic<int> sLive{0};

 private:
  // Static because it runs to supply the base class arguments, before the object itself exists.
  static VYRObjArgs Args(uint32_t handle) {
    VYRObjArgs a;
    a.handle = handle;
    a.classId = 1;
    a.name = "obj";
    return a;
  }
};

// Objects go in in the order listed, which the iteration test depends on.
RefPtr<ObjList> TreeOf(std::initializer_list<uint32_t> handles) {
  RefPtr<ObjList> tree(new ObjList());
  for (uint32_t h : handles) tree->Insert(std::make_unique<CountedObj>(h));
  return tree;
}

TEST(TranslationTree, FindsHandlesOfOneBucketAndLeavesMissesUntouched) {
  // The handles 7, 288 and 569 all leave 7 when divided by 281, so they share a bucket and must be
  // told apart by comparing handles.
  IRefPtr<TranslationTree> tree(new TranslationTree(TreeOf({7, 7 + 281, 7 + 2 * 281})));
  EXPECT_EQ(tree->Count(), 3u);
  for (uint32_t h : {7u, 7u + 281, 7u + 2 * 281}) {
    VYRObj* found = nullptr;
    ASSERT_TRUE(tree->Find(h, found)) << h;
    EXPECT_EQ(found->Handle(), h);
    EXPECT_EQ(found->OwningTree(), tree->Tree().Get());
    EXPECT_TRUE(tree->Contains(h));
  }
  // An arbitrary marker that is compared but not dereferenced; a failed Find must leave it in
  // place.
  VYRObj* untouched = reinterpret_cast<VYRObj*>(0x1234);
  EXPECT_FALSE(tree->Find(8, untouched));
  EXPECT_EQ(untouched, reinterpret_cast<VYRObj*>(0x1234));
  EXPECT_FALSE(tree->Contains(8));
  EXPECT_EQ(tree->Find(8), nullptr);
  EXPECT_TRUE(tree->Name().IsEmpty());
}

TEST(TranslationTree, EmptyAndNullTreesReadAsEmpty) {
  for (const RefPtr<ObjList>& list : {RefPtr<ObjList>(new ObjList()), RefPtr<ObjList>()}) {
    IRefPtr<TranslationTree> tree(new TranslationTree(list));
    EXPECT_EQ(tree->Count(), 0u);
    EXPECT_EQ(tree->Find(0), nullptr);
    TranslationTreeIterator it(tree);
    EXPECT_FALSE(it.Next());
    // Asking again after the end must stay false and not start over.
    EXPECT_FALSE(it.Next());
  }
}

TEST(TranslationTree, DuplicateHandleIsRefusedAndItsObjectDropped) {
  const int before = CountedObj::sLive;
  {
    ObjList list;
    list.SetName("rev 3");
    VYRObj* first = list.Insert(std::make_unique<CountedObj>(5)).first;
    auto [kept, inserted] = list.Insert(std::make_unique<CountedObj>(5));
    EXPECT_FALSE(inserted);
    EXPECT_EQ(kept, first);
    EXPECT_EQ(list.Count(), 1u);
    // The count has risen by one and not two, so the refused object was deleted at once and the
    // first one kept.
    EXPECT_EQ(CountedObj::sLive, before + 1);
    EXPECT_EQ(list.Name(), "rev 3");
    EXPECT_EQ(list.Insert(nullptr), (std::pair<VYRObj*, bool>{nullptr, false}));
  }
  EXPECT_EQ(CountedObj::sLive, before);
}

TEST(TranslationTree, IteratorVisitsEachObjectOnceInBucketOrder) {
  IRefPtr<TranslationTree> tree(new TranslationTree(TreeOf({300, 19, 5, 286, 0, 281})));
  std::vector<uint32_t> seen;
  for (TranslationTreeIterator it(tree); it.Next();) {
    // Next has to succeed before Object and Handle refer to an entry, so it serves as the loop
    // condition.
    EXPECT_EQ(it.Object()->Handle(), it.Handle());
    seen.push_back(it.Handle());
  }
  // Buckets 0, 5 and 19 (300 % 281); within a bucket in insertion order.
  EXPECT_EQ(seen, (std::vector<uint32_t>{0, 281, 5, 286, 300, 19}));
}

TEST(TranslationTree, HoldersShareOneTreeThatDiesWithTheLast) {
  const int before = CountedObj::sLive;
  RefPtr<ObjList> list = TreeOf({1, 2});
  IRefPtr<TranslationTree> a(new TranslationTree(list));
  IRefPtr<TranslationTree> b(new TranslationTree(list));
  // Gives up the test's own reference, so that from here on the two holders alone keep the tree
  // alive.
  list = RefPtr<ObjList>();
  EXPECT_EQ(a->Find(1), b->Find(1));
  EXPECT_FALSE(a->SameIdentity(*b));  // made one after the other, told apart all the same
  a = nullptr;
  EXPECT_EQ(CountedObj::sLive, before + 2);
  EXPECT_EQ(b->Count(), 2u);
  b = nullptr;
  EXPECT_EQ(CountedObj::sLive, before);
}

TEST(TranslationTree, ReaderAndIteratorOutliveTheirDroppedHolder) {
  const int before = CountedObj::sLive;
  IRefPtr<TranslationTree> tree(new TranslationTree(TreeOf({1, 2, 3})));
  auto reader = std::make_unique<TranslationTreeReader>(tree);
  auto iterator = std::make_unique<TranslationTreeIterator>(tree);
  // Taken before the reference is dropped, to look at the lock afterwards. The pointer stays valid
  // because the reader and the iterator still hold the object.
  TranslationTree* raw = tree.Get();
  tree = nullptr;
  EXPECT_EQ(raw->Lock().ReaderCount(), 1);  // the lock lives on with the readers
  ASSERT_NE(reader->Find(2), nullptr);
  EXPECT_EQ(reader->Holder()->Find(3)->Handle(), 3u);  // the recursive read of the holder
  int visited = 0;
  while (iterator->Next()) ++visited;
  EXPECT_EQ(visited, 3);
  // The objects must survive until the iterator is gone too, as either one is enough to keep the
  // tree.
  reader.reset();
  EXPECT_EQ(CountedObj::sLive, before + 3);
  iterator.reset();
  EXPECT_EQ(CountedObj::sLive, before);
}

TEST(TranslationTree, ConcurrentReadersWhileAnIteratorLives) {
  IRefPtr<TranslationTree> tree(new TranslationTree(TreeOf({1, 2, 3, 282, 283})));
  // Stays alive on this thread throughout, so the tasks below can finish only if its read access
  // does not shut out other readers.
  TranslationTreeIterator held(tree);
  std::vector<std::future<int>> readers;
  for (int t = 0; t < 4; ++t) {
    // Captures the holder by value, which gives each task a reference of its own.
    readers.push_back(std::async(std::launch::async, [tree] {
      int found = 0;
      for (int round = 0; round < 200; ++round) {
        TranslationTreeReader reader(tree);
        // Handle 4 is absent, so this adds four per round and Contains adds the fifth, which makes
        // the 200 * 5 expected at the end.
        for (uint32_t h : {1u, 2u, 3u, 4u, 282u}) found += reader.Find(h) != nullptr;
        found += tree->Contains(283);
        int visited = 0;
        for (TranslationTreeIterator it(tree); it.Next();) ++visited;
        // A walk that does not visit five objects adds an amount far too large for the expected
        // total to be met by chance.
        found += visited == 5 ? 0 : 1000000;
      }
      return found;
    }));
  }
  for (auto& r : readers) {
    ASSERT_EQ(r.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(r.get(), 200 * 5);
  }
}

}  // namespace
