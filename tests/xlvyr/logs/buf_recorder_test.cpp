/*
 * Checks the rules that the recorders built by BufRecorder::Create share: how ids and directories
 * are named, which registers get a recorder, how the ring is sized from the depth register and
 * which records GetLogs answers. The recorder tests build a register tree from a TreeSpec, create
 * a recorder over it in a temporary directory and append in memory; none of them saves. Numbers
 * run on from the given start, so the expected ranges follow from start, append count and depth.
 */
#include "xlvyr/logs/buf_recorder.h"

#include <gtest/gtest.h>

#include "log_fixture.h"
#include "xlvyr/logs/datalog_rec.h"

using namespace XLVYR;
using namespace logtest;

namespace {

// Null when the handle names no log, so a test that uses the result at once relies on a log
// handle. The first appended record gets the number `next`, as long as the directory holds no
// saved file.
IRefPtr<BufRecorder> Make(const TempDir& dir, const TreeSpec& spec, uint32_t handle,
                          uint32_t next = 0) {
  return BufRecorder::Create(MakeTree(spec), "KT2610_LE", 17, handle, next, Z(dir.Path()));
}

// Two values, because the default tree links two value inputs and the data recorder refuses a
// shorter vector. The time doubles as the first value.
void AppendData(BufRecorder& r, MemoryBlob* blob, double time) {
  r.Append(time, {DUQNew<Float64Type>(blob, time), DUQNew<BooleanType>(blob, 1u)}, 0, 0);
}

TEST(RecorderId, Format) {
  EXPECT_EQ(FormatRecorderId("KT2610_LE", 17, 0xA000), "KT2610_LE.17.0x0000a000");
  EXPECT_EQ(FormatRecorderId("MODRTU", -3, 0xFFFFFFFF), "MODRTU.-3.0xffffffff");
}

// The device name becomes part of a path, so an empty name or one with a parent step throws
// instead of yielding a directory.
TEST(RecorderId, DirectoriesStayInsideTheLogDirectory) {
  EXPECT_EQ(DeviceLogDirectory("/logs/", "KT2610_LE", 17), "/logs/KT2610_LE.17/");
  EXPECT_THROW(DeviceLogDirectory("/logs/", "../x", 17), ZRXmsg);
  EXPECT_THROW(DeviceLogDirectory("/logs/", "", 17), ZRXmsg);
}

struct RangeCase {
  const char* name;
  uint32_t first;
  uint32_t last;
  std::vector<uint32_t> numbers;  // empty: "Not Available"
};

// From 12 on, thirteen appends take the numbers 12 to 24 and leave 25 as the next. Ten slots keep
// 15 to 24, which bounds the answers below.
TEST(RecorderGetLogs, RangesOfDepthTenNextTwentyFive) {
  TempDir dir;
  TreeSpec spec;
  spec.dataDepth = 10;
  IRefPtr<BufRecorder> r = Make(dir, spec, kDataLog, 12);
  ASSERT_TRUE(r && r->Configured());
  RegisteredMemoryBlob blob(4096);
  for (int i = 0; i < 13; ++i) AppendData(*r, &blob, 100.0 + i);
  ASSERT_EQ(r->NextRecordNumber(), 25u);
  const auto range = [](uint32_t a, uint32_t b) {
    std::vector<uint32_t> v;
    for (uint32_t n = a; n <= b; ++n) v.push_back(n);
    return v;
  };
  // Both limits are inclusive and are clipped to the held records. Above 0x7fffffff a limit acts
  // as negative: as first it becomes 0, as last it lies below the records and nothing matches.
  const RangeCase cases[] = {
      {"all", 0, 100, range(15, 24)},
      {"last reads as -1", 0, 0xFFFFFFFF, {}},
      {"first above 0x7fffffff counts as 0", 0x80000000, 20, range(15, 20)},
      {"below the oldest", 0, 14, {}},
      {"above the newest", 25, 40, {}},
      {"one", 17, 17, {17}},
  };
  for (const RangeCase& c : cases) {
    DUQType* answer = r->GetLogs(DUQNew<RangeType>(&blob, c.first, c.last));
    // A range without records is answered by an exception of code 5 around a void value, not by an
    // empty array.
    if (c.numbers.empty()) {
      ASSERT_TRUE(answer->isKind(DUQKind::ExceptionType)) << c.name;
      EXPECT_EQ(static_cast<ExceptionType*>(answer)->code(), 5u) << c.name;
      EXPECT_TRUE(static_cast<ExceptionType*>(answer)->value()->isKind(DUQKind::VoidType));
      EXPECT_EQ(MessageOf(answer), "Not Available") << c.name;
    } else {
      EXPECT_EQ(RecordNumbers(answer), c.numbers) << c.name;
    }
  }
  DUQType* wrong = r->GetLogs(DUQNew<UnsignedType>(&blob, 3u));
  ASSERT_TRUE(wrong->isKind(DUQKind::ExceptionType));
  EXPECT_EQ(static_cast<ExceptionType*>(wrong)->code(), 3u);
  EXPECT_EQ(MessageOf(wrong), "Wrong Data Type");
}

// A wide range is cut at its newer end: of the records 0 to 49 the answer holds 0 to 29, and a
// further request has to start at 30.
TEST(RecorderGetLogs, AtMostThirtyOldestFirst) {
  TempDir dir;
  TreeSpec spec;
  spec.dataDepth = 100;
  IRefPtr<BufRecorder> r = Make(dir, spec, kDataLog);
  RegisteredMemoryBlob blob(4096);
  for (int i = 0; i < 50; ++i) AppendData(*r, &blob, i);
  const std::vector<uint32_t> numbers =
      RecordNumbers(r->GetLogs(DUQNew<RangeType>(&blob, 0u, 1000u)));
  ASSERT_EQ(numbers.size(), 30u);
  EXPECT_EQ(numbers.front(), 0u);
  EXPECT_EQ(numbers.back(), 29u);
}

// Text that gives no number counts as zero and is refused like "0", by an exception out of Create.
TEST(RecorderSetup, DepthRegister) {
  const struct {
    const char* text;
    const char* error;  // null: accepted
  } cases[] = {
      {"1", nullptr},
      {"2000", nullptr},
      {"2001", "Depth register value too large"},
      {"0", "Log Depth register can not have zero value."},
      {"-", "Log Depth register can not have zero value."},
      {"\"ten\"", "Log Depth register can not have zero value."},
  };
  for (const auto& c : cases) {
    TempDir dir;
    TreeSpec spec;
    spec.dataDepthText = c.text;
    if (!c.error) {
      IRefPtr<BufRecorder> r = Make(dir, spec, kDataLog);
      ASSERT_TRUE(r) << c.text;
      EXPECT_EQ(r->Depth(), static_cast<uint32_t>(std::stoul(c.text)));
      EXPECT_EQ(r->Ring().size(), r->Depth());
      continue;
    }
    try {
      Make(dir, spec, kDataLog);
      ADD_FAILURE() << c.text;
    } catch (const ZRXmsg& e) {
      EXPECT_EQ(e.Message(), c.error) << c.text;
    }
  }
}

TEST(RecorderSetup, WhichRegistersGetARecorder) {
  TempDir dir;
  EXPECT_FALSE(Make(dir, {}, kPlainRegister));  // a register, but no log
  EXPECT_FALSE(Make(dir, {}, 0x12345));         // no object
  EXPECT_FALSE(Make(dir, {}, kDataModule));     // a module
  EXPECT_TRUE(Make(dir, {}, kEventLog));
  EXPECT_TRUE(Make(dir, {}, kWaveLog));

  // A data recorder without linked sources is not configured; an event log needs no inputs.
  TreeSpec unlinked;
  // Handle 0 marks an input as unlinked.
  unlinked.dataInputs = std::vector<uint32_t>(20, 0);
  unlinked.eventInputs = {};
  IRefPtr<BufRecorder> data = Make(dir, unlinked, kDataLog);
  ASSERT_TRUE(data);
  EXPECT_FALSE(data->Configured());
  IRefPtr<BufRecorder> events = Make(dir, unlinked, kEventLog);
  ASSERT_TRUE(events);
  EXPECT_TRUE(events->Configured());
}

// Unlinked inputs keep their zero in the channel list, so a channel's position still tells its
// input; they are left out of the value count.
TEST(RecorderSetup, ChannelsAndValueCount) {
  TempDir dir;
  TreeSpec spec;
  std::vector<uint32_t> inputs(20, 0);
  inputs[0] = 0x20;
  inputs[2] = 0x22;
  inputs[17] = 0x31;  // a control input: a channel, but no value
  spec.dataInputs = inputs;
  IRefPtr<BufRecorder> r = Make(dir, spec, kDataLog);
  EXPECT_EQ(r->Channels(), inputs);
  EXPECT_EQ(r->ValueCount(), 2u);
}

// The two appends take 40 and 41. Clear empties the ring but leaves 42 as the next number, so a
// cleared log does not reuse numbers.
TEST(RecorderClear, KeepsTheNumbering) {
  TempDir dir;
  IRefPtr<BufRecorder> r = Make(dir, {}, kDataLog, 40);
  RegisteredMemoryBlob blob(4096);
  AppendData(*r, &blob, 1);
  AppendData(*r, &blob, 2);
  r->Clear();
  EXPECT_EQ(r->NextRecordNumber(), 42u);
  EXPECT_TRUE(r->FullRewrite());
  EXPECT_EQ(MessageOf(r->GetLogs(DUQNew<RangeType>(&blob, 0u, 100u))), "Not Available");
  AppendData(*r, &blob, 3);
  EXPECT_EQ(RecordNumbers(r->GetLogs(DUQNew<RangeType>(&blob, 0u, 100u))),
            std::vector<uint32_t>{42});
}

// Sixteen hex digits make one value. The trailing "ff" is too short for a third and is dropped;
// the second argument caps the number of values.
TEST(RecorderAux, HexTexts) {
  EXPECT_EQ(AuxValuesToHex({1, 0xFEDCBA9876543210ull}), "0000000000000001fedcba9876543210");
  EXPECT_EQ(AuxValuesFromHex("0000000000000001fedcba9876543210ff", 5),
            (std::vector<uint64_t>{1, 0xFEDCBA9876543210ull}));
  EXPECT_EQ(AuxValuesFromHex("0000000000000001fedcba9876543210", 1), std::vector<uint64_t>{1});
}

TEST(RecorderBase, UnsupportedAppendForms) {
  TempDir dir;
  IRefPtr<BufRecorder> data = Make(dir, {}, kDataLog);
  IRefPtr<BufRecorder> events = Make(dir, {}, kEventLog);
  RegisteredMemoryBlob blob(4096);
  EXPECT_THROW(data->Append(1.0, DUQNew<Float64Type>(&blob, 1.0), 0, 0), ZRXmsg);
  EXPECT_THROW(events->Append(1.0, std::vector<DUQType*>{DUQNew<Float64Type>(&blob, 1.0)}, 0, 0),
               ZRXmsg);
  EXPECT_THROW(events->Append(1.0, DUQNew<Float64Type>(&blob, 1.0), 0, 0), ZRXmsg);
}

}  // namespace
