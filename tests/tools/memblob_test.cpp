/*
 * Checks an arena that hands out memory by moving a pointer forward and chains a new chunk when
 * the current one is full. Pieces are not freed singly; they go with the arena. Registered arenas
 * can be found from an address inside them, and objects of the mixin type use this to verify that
 * they were built in the arena they name. The last tests share one arena between threads, at the
 * same time and one after another.
 */
#include "tools/memblob.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

namespace {

TEST(MemoryBlob, CapacityRounding) {
  struct Case {
    uint64_t requested, want;
  } cases[] = {{100, 104},   {2049, 4096}, {2048, 2048}, {4088, 4096},
               {4096, 4096}, {5000, 5000}, {0, 0}};
  // Up to 2048 a size is rounded to a multiple of eight, so 100 gives 104. 2049 and 4088 go up to
  // 4096, while 5000, already a multiple of eight above that, stays as it is.
  for (const auto& c : cases) EXPECT_EQ(c.want, MemoryBlob(c.requested).Capacity()) << c.requested;
}

TEST(MemoryBlob, BumpsInStepsOfEight) {
  MemoryBlob b(64);
  auto* p1 = static_cast<char*>(b.Allocate(1));
  auto* p2 = static_cast<char*>(b.Allocate(0));
  auto* p3 = static_cast<char*>(b.Allocate(3));
  EXPECT_EQ(p1 + 8, p2);
  EXPECT_EQ(p2, p3);  // zero bytes do not advance
  EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(p1) % 8);
}

TEST(MemoryBlob, FullChunkChainsAndContinuesInNewest) {
  MemoryBlob b(64);
  EXPECT_EQ(0u, b.Used());
  char* first = static_cast<char*>(b.Allocate(40));
  EXPECT_EQ(40u, b.Used());
  // 40 + 40 exceeds 64, so this piece has to come from a second chunk.
  char* second = static_cast<char*>(b.Allocate(40));
  ASSERT_NE(nullptr, b.Next());
  EXPECT_EQ(64u, b.Next()->Capacity());
  // Used reports one chunk, not the whole chain: 40 here and 40 in the next.
  EXPECT_EQ(40u, b.Used());
  EXPECT_EQ(40u, b.Next()->Used());
  EXPECT_FALSE(second >= first && second < first + 64);
  char* third = static_cast<char*>(b.Allocate(16));
  EXPECT_EQ(second + 40, third);  // the 24 free bytes of the first chunk stay unused
  EXPECT_EQ(56u, b.Next()->Used());
  EXPECT_TRUE(b.Contains(first + 60));  // spare part of a chunk counts
  EXPECT_TRUE(b.Contains(third));
  EXPECT_FALSE(b.Contains(nullptr));
}

TEST(MemoryBlob, LargeRequestChainsTwiceItsSize) {
  MemoryBlob b(64);
  b.Allocate(100);
  ASSERT_NE(nullptr, b.Next());
  // The request is rounded before it is doubled: 100 becomes 104, and twice that is 208. Doubling
  // first would give 200.
  EXPECT_EQ(208u, b.Next()->Capacity());
}

TEST(MemoryBlob, HugeRequestsThrowInsteadOfCrashing) {
  MemoryBlob b(64);
  // Cut to 32 bits this size would be 0 and seem to fit. 0xFFFFFFFF below has the same trap, as
  // rounding it up to a multiple of eight wraps to 0.
  EXPECT_THROW(b.Allocate(uint64_t{1} << 40), ZRXmsg);
  EXPECT_THROW(b.Allocate(0xFFFFFFFFu), ZRXmsg);
  EXPECT_THROW(MemoryBlob(uint64_t{1} << 40), ZRXmsg);
  void* p = b.Allocate(16);  // the arena still works
  EXPECT_NE(nullptr, p);
}

TEST(MemoryBlob, ManyChunksAreFreedWithoutRecursion) {
  auto* b = new MemoryBlob(8);
  // Each piece fills an 8-byte chunk, which builds a chain of about 100000. Freeing it by
  // recursion would need a stack frame per chunk.
  for (int i = 0; i < 100000; ++i) b->Allocate(8);
  delete b;  // leak or overflow shows under the sanitizers
}

TEST(RegisteredMemoryBlob, FindOnlyRegisteredLiveArenas) {
  MemoryBlob plain(64);
  void* inPlain = plain.Allocate(8);
  EXPECT_EQ(nullptr, RegisteredMemoryBlob::Find(inPlain));
  void* inReg = nullptr;
  {
    RegisteredMemoryBlob reg(64);
    inReg = reg.Allocate(8);
    EXPECT_EQ(&reg, RegisteredMemoryBlob::Find(inReg));
    void* chained = reg.Allocate(200);
    // The arena unregisters as it is destroyed. Its old address is then used only as a number to
    // look up and is not read.
    EXPECT_EQ(&reg, RegisteredMemoryBlob::Find(chained));
  }
  EXPECT_EQ(nullptr, RegisteredMemoryBlob::Find(inReg));
}

// Smallest user of the mixin: the constructor argument names the arena, while the placement new
// decides where the object really lies. The two must agree.
struct Value : MixinRegisteredBlob {
  explicit Value(MemoryBlob* b) : MixinRegisteredBlob(b) {}
  int payload = 7;
};

TEST(MixinRegisteredBlob, ChecksArenaWhileCheckIsOn) {
  RegisteredMemoryBlob a(256), b(256);
  Value* v = new (a) Value(&a);
  EXPECT_EQ(&a, v->Blob());
  EXPECT_THROW(new (a) Value(&b), MixinRegisteredBlob::NotFromOwnBlob);
  try {
    new (a) Value(&b);
  } catch (const ZRXmsg& e) {
    // The text is compared whole, so its wording and spacing have to stay exactly like this.
    EXPECT_EQ(e.Message(), "MixinRegisteredBlob must be created fromthe blob it contains");
  }
  SetArenaOwnershipCheck(false);
  EXPECT_NO_THROW(new (a) Value(&b));
  // The switch is not tied to one arena, so it is turned on again for the tests that follow.
  SetArenaOwnershipCheck(true);
}

// The first thread to allocate owns the arena and bumps without the lock; the others allocate
// beside it. No piece may be handed out twice: each thread's marks must survive the others.
TEST(MemoryBlobStress, EightThreadsAllocateInOneArena) {
  RegisteredMemoryBlob shared(1024);
  constexpr int kThreads = 8, kPieces = 5000;
  std::vector<std::vector<unsigned char*>> pieces(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&shared, &mine = pieces[t], t] {
      for (int i = 0; i < kPieces; ++i) {
        // Sizes cycle through 24, 32 and 40 bytes; the mark covers the first 24, which every piece
        // has.
        auto* p = static_cast<unsigned char*>(shared.Allocate(24 + 8 * (i % 3)));
        std::memset(p, t, 24);
        mine.push_back(p);
        // A short-lived registered arena on each pass makes the threads add, look up and remove
        // registrations while the others do the same.
        RegisteredMemoryBlob own(64);
        new (own) Value(&own);
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    for (unsigned char* p : pieces[t]) {
      // Checked after all threads are done: had two pieces overlapped, the later mark would have
      // replaced part of the earlier one.
      ASSERT_EQ(std::count(p, p + 24, static_cast<unsigned char>(t)), 24) << t;
      ASSERT_TRUE(shared.Contains(p));
    }
  }
}

// An arena handed to another thread after its owner has filled some of it.
TEST(MemoryBlobThread, ArenaHandedToAnotherThread) {
  MemoryBlob b(64);
  void* mine = b.Allocate(40);
  void* theirs = nullptr;
  void* theirsChained = nullptr;
  // Joined at once, so the two threads take turns and do not allocate at the same time.
  std::thread([&] {
    theirs = b.Allocate(40);
    theirsChained = b.Allocate(40);
  }).join();
  void* mineAgain = b.Allocate(40);  // the owner's chain goes on as before
  EXPECT_EQ(b.Next()->Capacity(), 64u);
  for (void* p : {mine, theirs, theirsChained, mineAgain}) EXPECT_TRUE(b.Contains(p));
  // A set drops duplicates, so four entries mean that no address was handed out twice.
  std::set<void*> distinct{mine, theirs, theirsChained, mineAgain};
  EXPECT_EQ(distinct.size(), 4u);
}

}  // namespace
