#include "xl/translator_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Rows = std::vector<XL::TranslatorRow>;

struct ResetTable {
  ~ResetTable() { XL::SetTranslatorRowSource(nullptr); }
};

bool Has(uint16_t id) {
  XL::TranslatorRecord record;
  return XL::LookupTranslator(id, record);
}

// A missing id reads the table again at most once a second, on the injected clock, however
// often it is asked for; the first read counts as a read.
TEST(TranslatorTable, MissReadsTheTableAtMostOnceASecond) {
  ResetTable reset;
  double now = 100;
  int reads = 0;
  XL::SetTranslatorRowSource(
      [&reads] {
        ++reads;
        Rows rows{{7, "KT2610_LE", 502}};
        if (reads >= 2) rows.push_back({8, "MODTCP", 502});
        if (reads >= 3) rows.push_back({9, "MODTCP", 502});
        return rows;
      },
      [&now] { return now; });
  struct Step {
    double at;
    uint16_t id;
    bool found;
    int readsAfter;
  };
  const Step steps[] = {
      {100.0, 7, true, 1},                         // the first read
      {100.5, 8, false, 1},                        // within a second of it: no read
      {100.9, 8, false, 1},  {101.0, 8, true, 2},  // a second later: read, and the new row is found
      {101.2, 9, false, 2},  {101.2, 7, true, 2},  // a known id reads nothing
      {102.0, 9, true, 3},   {102.1, 10, false, 3},
      {103.5, 10, false, 4},  // the same rows again: still missing
      {103.6, 10, false, 4},
  };
  for (const Step& s : steps) {
    now = s.at;
    EXPECT_EQ(s.found, Has(s.id)) << "id " << s.id << " at " << s.at;
    EXPECT_EQ(s.readsAfter, reads) << "id " << s.id << " at " << s.at;
  }
}

// While one look-up re-reads the table for a missing id (the database is slow or locked),
// look-ups of known ids on other threads answer from the table read before, at once; the new
// table is seen whole once it is read.
TEST(TranslatorTable, ConcurrentLookupsDoNotWaitForAMissRead) {
  ResetTable reset;
  std::mutex m;
  std::condition_variable cv;
  bool reading = false;
  bool release = false;
  std::atomic<int> reads{0};
  XL::SetTranslatorRowSource(
      [&] {
        if (++reads == 1) return Rows{{7, "KT2610_LE", 502}};
        std::unique_lock<std::mutex> hold(m);
        reading = true;
        cv.notify_all();
        // Bounded, so that a failing test still ends.
        cv.wait_for(hold, std::chrono::seconds(10), [&] { return release; });
        return Rows{{7, "KT2610_LE", 502}, {8, "MODTCP", 503}};
      },
      [] {
        static std::atomic<int> calls{0};
        return 10.0 * ++calls;  // every miss is past the rate limit
      });
  ASSERT_TRUE(Has(7));

  std::future<bool> miss = std::async(std::launch::async, [] { return Has(8); });
  {
    std::unique_lock<std::mutex> hold(m);
    ASSERT_TRUE(cv.wait_for(hold, std::chrono::seconds(10), [&] { return reading; }));
  }
  std::future<bool> known = std::async(std::launch::async, [] {
    XL::TranslatorRecord record;
    return XL::LookupTranslator(7, record) && record.protocolId == 502;
  });
  const bool answered = known.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  {
    std::lock_guard<std::mutex> hold(m);
    release = true;
  }
  cv.notify_all();
  EXPECT_TRUE(answered) << "a known id waited for the miss read";
  EXPECT_TRUE(known.get());
  EXPECT_TRUE(miss.get());
  XL::TranslatorRecord record;
  ASSERT_TRUE(XL::LookupTranslator(8, record));
  EXPECT_EQ(503, record.protocolId);
  EXPECT_EQ(2, reads);
}

// Many threads look up while the table is re-read and replaced: a known id is always found.
TEST(TranslatorTable, ConcurrentLookupsDuringReadsAndResets) {
  ResetTable reset;
  std::atomic<int> reads{0};
  std::atomic<double> now{0};
  auto install = [&] {
    XL::SetTranslatorRowSource(
        [&reads] {
          const int n = ++reads;
          // Both rows carry the same protocol id within one table.
          return Rows{{7, "KT2610_LE", static_cast<uint16_t>(n)},
                      {8, "MODTCP", static_cast<uint16_t>(n)}};
        },
        [&now] { return now.load(); });
  };
  install();
  std::atomic<bool> torn{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        XL::TranslatorRecord a;
        XL::TranslatorRecord b;
        if (!XL::LookupTranslator(7, a) || !XL::LookupTranslator(8, b)) torn = true;
        Has(static_cast<uint16_t>(100 + i % 3));  // misses, rate-limited by the clock
      }
    });
  }
  for (int i = 0; i < 200; ++i) {
    now = now.load() + 0.5;
    if (i % 50 == 0) install();
  }
  for (std::thread& t : threads) t.join();
  EXPECT_FALSE(torn);
  EXPECT_GE(reads, 1);
}

}  // namespace
