#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "duq_test_util.h"

using namespace duqtest;

// The name table is built on first use; threads that meet it at once, each with its own arena,
// see the same names and build, copy and print their values independently.
TEST(DUQConcurrent, ValuesInSeparateArenas) {
  constexpr int kThreads = 8;
  std::vector<std::string> texts(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, &texts] {
      auto arena = NewArena();
      auto copyArena = NewArena();
      std::string all;
      for (const NamedValue& nv : EveryClass(arena.get())) {
        if (nv.value->typeName() != nv.typeName) all += "wrong name ";
        if (nv.label != "Program" && nv.label != "Invocation" && nv.label != "Statement")
          all += Print(*nv.value->duplicate(copyArena.get()));
      }
      texts[t] = all;
    });
  for (auto& th : threads) th.join();
  for (int t = 1; t < kThreads; ++t) EXPECT_EQ(texts[t], texts[0]);
  EXPECT_EQ(texts[0].find("wrong name"), std::string::npos);
}
