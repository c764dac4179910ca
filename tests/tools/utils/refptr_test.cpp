/*
 * Checks the reference-counted pointers and the helpers for owned raw pointers. IRefPtr counts
 * inside an object derived from RefBase, while RefPtr and RefAry own ordinary objects and arrays.
 * Destructor counters show when the last reference goes and that deletion happens once.
 */
#include "tools/utils/refptr.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tools/utils/acquire2.h"

namespace {

struct Counted : RefBase {
  explicit Counted(int* deaths) : mDeaths(deaths) {}
  ~Counted() override { ++*mDeaths; }
  IRefPtr<Counted> child;
  int* mDeaths;
};

// If the old object were released first, deleting the parent would destroy p->child, the very
// pointer being assigned from, and the child with it.
TEST(IRefPtr, AssignmentTakesNewReferenceBeforeDroppingOld) {
  int deaths = 0;
  IRefPtr<Counted> p(new Counted(&deaths));
  p->child = new Counted(&deaths);  // only the parent keeps the child alive
  Counted* child = p->child.Get();
  p = p->child;  // drops the parent, which held the only other reference to the child
  EXPECT_EQ(1, deaths);
  EXPECT_EQ(child, p.Get());
  EXPECT_EQ(1, p->RefCount());
  p = nullptr;
  EXPECT_EQ(2, deaths);
}

TEST(IRefPtr, SelfAssignmentKeepsCount) {
  int deaths = 0;
  IRefPtr<Counted> p(new Counted(&deaths));
  IRefPtr<Counted>& alias = p;
  // Both the smart pointer and the raw pointer form are tried, since releasing before acquiring
  // would drop the only reference and delete the object.
  p = alias;
  p = p.Get();
  EXPECT_EQ(0, deaths);
  EXPECT_EQ(1, p->RefCount());
}

TEST(IRefPtr, CopiesShareAndLastReleaseDeletesOnce) {
  int deaths = 0;
  {
    IRefPtr<Counted> a(new Counted(&deaths));
    IRefPtr<Counted> b(a);
    IRefPtr<Counted> c;
    c = b;
    EXPECT_EQ(3, a->RefCount());
  }
  EXPECT_EQ(1, deaths);
}

struct Elem {
  static int destroyed;
  ~Elem() { ++destroyed; }
};
int Elem::destroyed = 0;

// Five destructor runs show that the array is freed with delete[]; the count belongs to the array,
// not to its elements.
TEST(RefAry, RunsElementDestructorsWhenLastReferenceGoes) {
  Elem::destroyed = 0;
  {
    RefAry<Elem> a(new Elem[5]);
    RefAry<Elem> b(a);
    EXPECT_EQ(2, a.RefCount());
  }
  EXPECT_EQ(5, Elem::destroyed);
}

TEST(RefPtr, NullPointerStillOwnsAdapter) {
  // A null pointer still has a count of 1, so RefCount works without a null check.
  RefPtr<std::string> p(nullptr);
  EXPECT_EQ(nullptr, p.Get());
  EXPECT_EQ(1, p.RefCount());
  RefPtr<std::string> s(new std::string("x"));
  p = s;
  EXPECT_EQ("x", *p);
  EXPECT_EQ(2, s.RefCount());
}

TEST(MemArray, ZeroElementsHoldsNull) {
  MemArray<char> none(0);
  EXPECT_EQ(nullptr, none.Get());
  MemArray<char> some(4);
  EXPECT_NE(nullptr, some.Get());
}

TEST(Acquire2, NullPointerThrowsSameMessageEachTime) {
  int* p = nullptr;
  auto message = [&] {
    try {
      Deref(p);
    } catch (const ZRXmsg& e) {
      return e.Message();
    }
    return ZRString();
  };
  const ZRString first = message();
  EXPECT_EQ(0, first.Index("Null pointer"));
  // The message names the header because the exception is raised inside Deref, not at the caller.
  EXPECT_NE(-1, first.Index("tools/utils/acquire2.h"));
  EXPECT_EQ(first, message());

  std::string* owned = new std::string("a");
  ReplaceOwned(owned, new std::string("b"));
  EXPECT_EQ("b", Deref(owned));
  DeleteAndNull(owned);
  EXPECT_EQ(nullptr, owned);
}

TEST(RefPtrStress, EightThreadsCopyAndDropShared) {
  // A plain int is enough: it changes only when the last reference goes, after the threads have
  // joined. It is declared before the pointer, so it outlives the object that writes to it.
  int deaths = 0;
  IRefPtr<Counted> shared(new Counted(&deaths));
  RefPtr<std::string> text(new std::string("shared"));
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        IRefPtr<Counted> a(shared);
        IRefPtr<Counted> b;
        b = a;
        RefPtr<std::string> c(text);
      }
    });
  }
  for (auto& th : threads) th.join();
  // One lost or doubled update among the concurrent copies would leave a count other than 1 or
  // delete the object early.
  EXPECT_EQ(1, shared->RefCount());
  EXPECT_EQ(1, text.RefCount());
  EXPECT_EQ(0, deaths);
}

}  // namespace
