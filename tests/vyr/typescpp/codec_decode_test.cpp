// Hostile nesting, and decoding on many threads at once.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "codec_util.h"

namespace {

using namespace codec_test;

std::vector<uint8_t> Repeated(std::string_view hex, int n) {
  const std::vector<uint8_t> unit = Bytes(hex);
  std::vector<uint8_t> out;
  for (int i = 0; i < n; ++i) out.insert(out.end(), unit.begin(), unit.end());
  return out;
}

std::vector<uint8_t> Nested(int levels) {
  std::vector<uint8_t> in = Repeated("75", levels);
  const std::vector<uint8_t> ends = Repeated("F3", levels);
  in.insert(in.end(), ends.begin(), ends.end());
  return in;
}

TEST(CodecDecode, NestingUpToTheLimitDecodes) {
  for (int levels : {20, kMaxDecodeNesting}) {
    Arena a;
    DUQType* got = nullptr;
    ASSERT_EQ(0, DecodeExact(Nested(levels), a.get(), got)) << levels;
    EXPECT_EQ(Hex(Nested(levels)), Hex(Encode(*got))) << levels;
  }
  Arena a;
  DUQType* got = nullptr;
  EXPECT_EQ(1, DecodeExact(Nested(kMaxDecodeNesting + 1), a.get(), got));
}

TEST(CodecDecode, TenThousandNestedValuesFailCleanly) {
  // Lists, structure arrays of lists, a program argument, and calendars (whose date nests).
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"lists", Repeated("75", 10000)},
      {"list arrays", Repeated("85", 10000)},
      {"lists and list arrays", Repeated("75 85", 5000)},
      {"exceptions", Repeated("77 61 01", 10000)},
      {"events", Repeated("72 61 01 61 02 61 03", 10000)},
      {"argument",
       [] {
         std::vector<uint8_t> in = Bytes("F6 01 02 85");
         const std::vector<uint8_t> deep = Repeated("75", 10000);
         in.insert(in.end(), deep.begin(), deep.end());
         return in;
       }()},
  };
  for (const auto& c : cases) {
    Arena a;
    DUQType* got = nullptr;
    EXPECT_EQ(1, DecodeExact(c.bytes, a.get(), got)) << c.name;
  }
}

// A program of 100 statements and a mixed reply, decoded by 8 threads at once.
TEST(CodecConcurrent, EightThreadsDecodeAtOnce) {
  Arena src;
  auto* program = DUQNew<Program>(src.get());
  for (uint32_t i = 0; i < 100; ++i) {
    DUQType* arg = i % 3 ? static_cast<DUQType*>(DUQNew<VoidType>(src.get()))
                         : DUQNew<RangeType>(src.get(), i, i + 10);
    program->append(DUQNew<Statement>(src.get(), 0x1000 + i,
                                      DUQNew<MethodInvocation>(src.get(), 1 + i % 200, arg)));
  }
  auto* reply = DUQNew<DUQTypeContainer>(src.get());
  for (uint32_t i = 0; i < 50; ++i) {
    reply->append(DUQNew<Float64Type>(src.get(), i * 0.5));
    reply->append(DUQNew<ExceptionType>(src.get(), 5u, *DUQNew<VoidType>(src.get()), "No value"));
  }
  const std::vector<std::vector<uint8_t>> inputs = {Encode(*program), Encode(*reply)};

  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < 100; ++round) {
        for (const auto& in : inputs) {
          Arena a;
          DUQType* got = nullptr;
          if (DecodeCore(in.data(), in.size(), a.get(), got) != 0 || Encode(*got) != in) {
            failures.fetch_add(1);
          }
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(0, failures.load());
}

}  // namespace
