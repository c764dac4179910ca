// Statement preparation and cache refresh through Process with the injected clock: what a
// statement sends to the meter, the refresh cycles and the poll of a silent device.
#include <gtest/gtest.h>

#include <algorithm>

#include "mapped_fixture.h"
#include "xlvyr/device/device_info.h"

namespace mappedtest {
namespace {

class MappedPrepareTest : public MappedFixture {};

TEST_F(MappedPrepareTest, FreshCachedEntrySendsNothingAndStaleOneIsRead) {
  Entries e;
  e.push_back(Entry(0x100, "400101"));
  e.back()->CacheSpec = "C";
  const uint32_t id = AddDevice({{0x100, 23}}, std::move(e), [](TranslationMap& m) {
    m.LowSpeedUpdateRate = 10000;
    m.HighSpeedUpdateRate = 10000;
  });
  meter.Set(4, 100, 5);
  EXPECT_EQ(Call(id, {Read(0x100)}), std::vector<std::string>{"5.0"});
  EXPECT_EQ(meter.FrameCount(), 1u);
  meter.Set(4, 100, 6);
  clock.AdvanceMs(3000);
  EXPECT_EQ(Call(id, {Read(0x100)}), std::vector<std::string>{"5.0"});
  EXPECT_EQ(meter.FrameCount(), 1u);
  clock.AdvanceMs(8000);
  EXPECT_EQ(Call(id, {Read(0x100)}), std::vector<std::string>{"6.0"});
  EXPECT_EQ(meter.FrameCount(), 2u);
}

TEST_F(MappedPrepareTest, SilentDeviceIsPolledAfterThirtySeconds) {
  Entries e;
  e.push_back(Entry(0x100, "400101"));
  const uint32_t id = AddDevice({{0x100, 23}, {0x200, 23, "3u"}}, std::move(e));
  // A request the tree answers: the first one polls (nothing was ever heard from the device).
  EXPECT_EQ(Call(id, {Read(0x200)}), std::vector<std::string>{"3u"});
  EXPECT_EQ(meter.FrameCount(), 1u);
  clock.AdvanceMs(30000);
  Call(id, {Read(0x200)});
  EXPECT_EQ(meter.FrameCount(), 1u);
  clock.AdvanceMs(1);
  Call(id, {Read(0x200)});
  EXPECT_EQ(meter.FrameCount(), 2u);
  EXPECT_EQ(meter.Frames()[1].pdu, (std::vector<uint8_t>{0x03, 0x00, 0x64, 0x00, 0x01}));
}

TEST_F(MappedPrepareTest, HighSpeedCycleRereadsOnlyModuleInputsInUse) {
  Entries e;
  e.push_back(Entry(0x100, "400101"));
  e.back()->CacheSpec = "C";
  const uint32_t id =
      AddDevice({{0x100, 23}, {0x200, 23, "3u"}}, std::move(e), [](TranslationMap& m) {
        m.LowSpeedUpdateRate = 600000;
        m.HighSpeedUpdateRate = 2000;
      });
  meter.Set(4, 100, 5);
  EXPECT_EQ(Call(id, {Read(0x100)}), std::vector<std::string>{"5.0"});
  // The entry becomes a mapped module input (as the cache build makes one) whose own period
  // is long, so only the high-speed cycle can make it due.
  IRefPtr<XLVYR::Cache> cache = XLVYR::GetDeviceInfo(id)->GetCache();
  {
    std::lock_guard<CountingRecursiveLock> hold(cache->Lock);
    XLVYR::CacheValue* input = cache->Find(0x100);
    ASSERT_NE(input, nullptr);
    input->Flags = XLVYR::CacheFlagAuto | XLVYR::CacheFlagHighSpeed | XLVYR::CacheFlagModule;
    input->PeriodMs = 600000;
    input->UseCount = 0;
  }
  const auto setUseCount = [&](uint32_t n) {
    std::lock_guard<CountingRecursiveLock> hold(cache->Lock);
    cache->Find(0x100)->UseCount = n;
  };
  meter.ClearFrames();
  // A cycle with no module using the input reads nothing (a request the tree answers runs it).
  clock.AdvanceMs(2001);
  EXPECT_EQ(Call(id, {Read(0x200)}), std::vector<std::string>{"3u"});
  EXPECT_EQ(meter.FrameCount(), 0u);
  // In use, it is re-read at the next cycle's deadline and not before.
  setUseCount(1);
  clock.AdvanceMs(1000);
  Call(id, {Read(0x200)});
  EXPECT_EQ(meter.FrameCount(), 0u);
  clock.AdvanceMs(1001);
  Call(id, {Read(0x200)});
  ASSERT_EQ(meter.FrameCount(), 1u);
  EXPECT_EQ(meter.Frames()[0].pdu, (std::vector<uint8_t>{0x03, 0x00, 0x64, 0x00, 0x01}));
  clock.AdvanceMs(1000);
  Call(id, {Read(0x200)});
  EXPECT_EQ(meter.FrameCount(), 1u);
  // Out of use again: the following cycle leaves it alone.
  setUseCount(0);
  clock.AdvanceMs(1001);
  Call(id, {Read(0x200)});
  EXPECT_EQ(meter.FrameCount(), 1u);
}

TEST_F(MappedPrepareTest, ReferencedRegisterIsReadWithTheStatementAndAlwaysReadItself) {
  Entries e;
  e.push_back(Entry(0x100, "400101"));
  e.back()->HasMultiplierScaling = true;
  e.back()->ScaleHandle = 0x101;
  e.push_back(Entry(0x101, "400501"));
  const uint32_t id = AddDevice({{0x100, 23}, {0x101, 23}}, std::move(e));
  meter.Set(4, 100, 1234);
  meter.Set(4, 500, 10);
  // The divisor register is read in the statement's own exchange: the first answer is scaled.
  EXPECT_EQ(Call(id, {Read(0x100)}), std::vector<std::string>{"123.4"});
  const size_t afterFirst = meter.FrameCount();
  // The referenced register (flags 0x50) is fresh, yet a statement on it asks the meter.
  EXPECT_EQ(Call(id, {Read(0x101)}), std::vector<std::string>{"10.0"});
  EXPECT_EQ(Call(id, {Read(0x101)}), std::vector<std::string>{"10.0"});
  EXPECT_EQ(meter.FrameCount(), afterFirst + 2);
}

TEST_F(MappedPrepareTest, StringWriteIsPaddedToItsRegisters) {
  Entries e;
  e.push_back(Entry(0x100, "400101", XLVYR::MBF_ASCII, "W"));
  e.back()->NumberOfRegisters = 4;
  e.push_back(Entry(0x101, "400201", XLVYR::MBF_ASCII, "W"));
  e.back()->NumberOfRegisters = 10241;
  const uint32_t id = AddDevice({{0x100, 47}, {0x101, 47}}, std::move(e));
  meter.ClearFrames();
  EXPECT_EQ(Call(id, {WriteText(0x100, "AB")}), std::vector<std::string>{"true"});
  ASSERT_FALSE(meter.Frames().empty());
  const std::vector<uint8_t> pdu = meter.Frames().back().pdu;
  EXPECT_EQ(pdu,
            (std::vector<uint8_t>{0x10, 0x00, 0x64, 0x00, 0x04, 0x08, 'A', 'B', 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Call(id, {WriteText(0x101, "AB")}),
            std::vector<std::string>{"E3:Invalid value of NumberOfRegisters map attribute."});
}

// A statement whose preparation raises answers its error; the statements around it answer as
// usual, and the device's state of a two-step write does not leak into the next one.
TEST_F(MappedPrepareTest, StatementWhosePreparationFailsAnswersItsErrorAlone) {
  Entries e;
  e.push_back(Entry(0x100, "400101"));
  e.push_back(Entry(0x101, "400111", XLVYR::MBF_U16_21, "W"));
  e.back()->HasMultiplierScaling = true;
  e.back()->Multiplier = 0;
  e.push_back(Entry(0x102, "400121", XLVYR::MBF_U16_21, "W"));
  e.back()->HasRangeScaling = true;  // both ranges 0..0
  e.push_back(Entry(0x103, "400201", XLVYR::MBF_MaskedBool, "RW"));
  e.back()->Mask = 0x0004;
  e.push_back(Entry(0x104, "400501", XLVYR::MBF_U32_4321, "W"));
  e.push_back(Entry(0x105, "400131", XLVYR::MBF_U16_21, "W"));
  const uint32_t id =
      AddDevice({{0x100, 23}, {0x101, 23}, {0x102, 23}, {0x103, 21}, {0x104, 23}, {0x105, 23}},
                std::move(e), [](TranslationMap& m) {
                  m.TransactionConfig->MultiplePresetSupported = false;
                  m.EnableTracing = true;
                });
  meter.Set(4, 100, 5);
  meter.Set(4, 200, 0x00F0);
  EXPECT_EQ(
      Call(id, {Read(0x100), WriteNumber(0x101, 1), WriteNumber(0x102, 1), WriteNumber(0x103, 2),
                WriteNumber(0x104, 1), WriteNumber(0x103, 1), WriteNumber(0x105, 7), Read(0x100)}),
      (std::vector<std::string>{
          "5.0", "E3:Multiplier attribute can not be zero for writing requests.",
          "E3:Min and max scaling constants cannot be equal",
          "E3:ConvertMaskedBooleanWriteValue expects an input value of 1 or 0.",
          "E3:Cannot write 2 registers at Modbus register '400501': the device takes "
          "single-register writes only",
          "true", "true", "5.0"}));
  // The good masked write read its register again before it wrote the merged value.
  EXPECT_EQ(meter.Functions(), (std::vector<uint8_t>{0x03, 0x03, 0x03, 0x06, 0x06, 0x03}));
  EXPECT_EQ(meter.Get(4, 200), 0x00F4);
  EXPECT_EQ(meter.Get(4, 130), 7);
  EXPECT_EQ(Local().find("Unknown exception"), std::string::npos) << Local();
  const std::vector<std::string> lines = Trace();
  EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                         [](const std::string& l) {
                           return l.find(
                                      "handle 0x101 method 22 failed with error 3: Multiplier "
                                      "attribute can not be zero for writing requests.") !=
                                  std::string::npos;
                         }),
            lines.end());
}

TEST_F(MappedPrepareTest, ReadOfUnmappedOrWriteOnlyHandleSendsNothing) {
  Entries e;
  e.push_back(Entry(0x100, "400101", XLVYR::MBF_U16_21, "W"));
  e.push_back(Entry(0x101, "400102"));
  const uint32_t id = AddDevice({{0x100, 23, "4u"}, {0x101, 23}, {0x102, 23, "8u"}}, std::move(e));
  Call(id, {Read(0x101)});  // hears from the device once, so no poll follows
  meter.ClearFrames();
  EXPECT_EQ(Call(id, {Read(0x100), Read(0x102)}), (std::vector<std::string>{"4u", "8u"}));
  EXPECT_EQ(meter.FrameCount(), 0u);
}

}  // namespace
}  // namespace mappedtest
