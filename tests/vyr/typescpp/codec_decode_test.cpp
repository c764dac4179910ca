// Hostile nesting, and decoding on many threads at once.
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "codec_util.h"

namespace {

using namespace codec_test;

// The text may hold several bytes, so "75 85" taken 5000 times gives 10000 keys.
std::vector<uint8_t> Repeated(std::string_view hex, int n) {
  const std::vector<uint8_t> unit = Bytes(hex);
  std::vector<uint8_t> out;
  for (int i = 0; i < n; ++i) out.insert(out.end(), unit.begin(), unit.end());
  return out;
}

// Opens all lists first and then closes them: two levels give 75 75 F3 F3.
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
    // Writing the value again must give the input bytes, which shows that no level was lost.
    EXPECT_EQ(Hex(Nested(levels)), Hex(Encode(*got))) << levels;
  }
  Arena a;
  DUQType* got = nullptr;
  // One level more is refused with code 1, although the input is properly closed.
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
         // A program key, handle 01 02, and method 5 with its top bit set, which announces an
         // argument. The nested lists then stand where that argument is read.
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

// Nested in another value a container has no key and no end: the writer refuses it, while a
// whole answer and the values of a list still write and read back.
TEST(CodecContainers, WrittenUnframedOnlyWhereTheyStand) {
  Arena a;
  MemoryBlob* b = a.get();
  // Each call makes a new container, so no two cases share one.
  auto container = [b] {
    auto* c = DUQNew<DUQTypeContainer>(b);
    c->append(DUQNew<UnsignedType>(b, 1u));
    c->append(DUQNew<Float64Type>(b, 2.5));
    return c;
  };
  auto writeError = [](const DUQType& v) -> std::string {
    try {
      Encode(v);
    } catch (const DUQType::ParseError& e) {
      return e.Message().Str();
    }
    // Reached only when nothing was thrown; the text then differs from the expected refusal and
    // the case fails.
    return "written";
  };
  const std::string refused = "Parse Error Caught parse error 18 during DUQType::write";
  const std::pair<const char*, DUQType*> nested[] = {
      {"exception value", DUQNew<ExceptionType>(b, 3u, *container(), "Unknown error")},
      {"container element",
       [&] {
         auto* c = container();
         c->append(container());
         return c;
       }()},
      {"event value", DUQNew<EventType>(b, DUQNew<UnsignedType>(b, 1u), DUQNew<UnsignedType>(b, 2u),
                                        DUQNew<ExtendedHandleType>(b, 3u), container(),
                                        DUQNew<ExtendedHandleType>(b, 4u), DUQNew<VoidType>(b))},
  };
  for (const auto& [name, value] : nested) EXPECT_EQ(refused, writeError(*value)) << name;

  // A whole answer needs no frame, because the end of the input ends it. A list brings its own key
  // and end, so the container inside it can be read back.
  const std::pair<const char*, DUQType*> framed[] = {
      {"answer", container()},
      {"list in an answer",
       [&] {
         auto* answer = DUQNew<DUQTypeContainer>(b);
         answer->append(DUQNew<DUQTypeList>(b, container()));
         return answer;
       }()},
  };
  for (const auto& [name, value] : framed) {
    const std::vector<uint8_t> bytes = Encode(*value);
    DUQType* got = nullptr;
    // A second arena keeps the decoded value apart from the one it is compared with.
    Arena back;
    ASSERT_EQ(0, DecodeExact(bytes, back.get(), got)) << name;
    EXPECT_TRUE(got->isEqual(*value)) << name;
  }
}

// A failed statement whose argument was a "{ ... }" list answers with a VoidType in its place.
TEST(CodecContainers, FailedStatementAnswerStaysReadable) {
  Arena a;
  MemoryBlob* b = a.get();
  auto* list = DUQNew<DUQTypeContainer>(b);
  list->append(DUQNew<UnsignedType>(b, 7u));
  struct Case {
    const char* name;
    DUQType* argument;
    const char* text;
    bool voidInPlace;
  } cases[] = {{"container", list, "Unknown error", true},
               {"unsigned", DUQNew<UnsignedType>(b, 9u), "", false}};
  for (const Case& c : cases) {
    ExceptionType* answer = ExceptionType::ForFailedStatement(*c.argument, 3, c.text);
    // The answer is made in the argument's own arena, so it lives as long as the argument does.
    EXPECT_EQ(b, answer->blob()) << c.name;
    EXPECT_EQ(3u, answer->code()) << c.name;
    EXPECT_EQ(c.voidInPlace, answer->value()->isKind(DUQKind::VoidType)) << c.name;
    if (!c.voidInPlace) {
      EXPECT_TRUE(answer->value()->isEqual(*c.argument)) << c.name;
    }
    // A message counts its closing zero: "Unknown error" has 13 characters and gives 14 elements.
    // An empty message gives none.
    EXPECT_EQ(*c.text ? std::strlen(c.text) + 1 : 0u, answer->message()->count()) << c.name;
    // Input that is not a program decodes to a container of values, so the answer is wrapped in
    // one to make the two sides comparable.
    auto* reply = DUQNew<DUQTypeContainer>(b);
    reply->append(answer);
    Arena back;
    DUQType* got = nullptr;
    ASSERT_EQ(0, DecodeExact(Encode(*reply), back.get(), got)) << c.name;
    EXPECT_TRUE(got->isEqual(*reply)) << c.name;
  }
}

// A program of 100 statements and a mixed reply, decoded by 8 threads at once.
TEST(CodecConcurrent, EightThreadsDecodeAtOnce) {
  Arena src;
  auto* program = DUQNew<Program>(src.get());
  for (uint32_t i = 0; i < 100; ++i) {
    // Every third statement gets a range, starting with the first; the rest get a VoidType, which
    // stands for no argument. The cast gives both branches one type.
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
  // Encoded once before the threads start; they share these bytes but only read them.
  const std::vector<std::vector<uint8_t>> inputs = {Encode(*program), Encode(*reply)};

  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < 100; ++round) {
        for (const auto& in : inputs) {
          // Each decode has its own arena, so the threads share no memory they write to except the
          // counter.
          Arena a;
          DUQType* got = nullptr;
          // The code is tested first, so a failed decode never has its result dereferenced.
          if (DecodeCore(in.data(), in.size(), a.get(), got) != 0 || Encode(*got) != in) {
            failures.fetch_add(1);
          }
        }
      }
    });
  }
  // All threads must end before the counter is read and before the locals they capture go away.
  for (auto& t : threads) t.join();
  EXPECT_EQ(0, failures.load());
}

}  // namespace
