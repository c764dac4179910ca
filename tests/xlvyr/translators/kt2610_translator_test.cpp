// The meter family's translator through Process against the fake meter: the clock write, the
// reset command with its passwords, the power-factor texts and infinite answers.
#include "xlvyr/translators/kt2610_translator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

#include "mapped_fixture.h"
#include "platform/host_settings.h"
#include "xl/engine_factory.h"
#include "xlvyr/emulation/device_modules.h"
#include "xlvyr/modbus/modbus_transaction.h"

namespace mappedtest {
namespace {

using Bytes = std::vector<uint8_t>;
using Results = std::vector<std::string>;
using XLVYR::KT2610Translator;

// 2024-03-21 14:30:05 UTC.
constexpr double kClockTime = 1711031405.0;

// While true, the test translator reports that the clock is not near a five-minute boundary, so a
// due clock write goes out at once. TearDown sets it back to false, because a global left true
// would change the next test.
std::atomic<bool> gAwayFromBoundary{false};

// The production translator with its device configuration taken from the in-memory Devices
// registry. Only loading, module building and the boundary check are replaced; parsing, framing
// and the reset logic under test stay the real ones.
class KT2610TestTranslator : public KT2610Translator {
 public:
  using KT2610Translator::KT2610Translator;
  void LoadTree(IRefPtr<TranslationTree>& out, uint32_t id) override {
    out = Devices::Instance().With(id, [](DeviceSetup& s) { return s.tree; });
  }
  void LoadMap(IRefPtr<TranslationMap>& out, uint32_t id) override {
    out = Devices::Instance().With(id, [](DeviceSetup& s) { return s.map; });
  }
  // The modules are made, but no calculation engine is started: its threads would outlive the
  // tests' clocks.
  bool BuildModules(const IRefPtr<XLVYR::Cache>& cache, const IRefPtr<TranslationMap>& map,
                    const IRefPtr<TranslationTree>& tree) override {
    // The result tells only whether modules were made for the map's calculation handles.
    return static_cast<bool>(XLVYR::CreateDeviceModules(map->CalcInfoHandles, cache, tree));
  }
  bool IsNearFiveMinuteBoundary() override {
    // The flag can suppress the boundary but cannot fake one: while it is false, the real check
    // decides from the current time.
    return !gAwayFromBoundary && KT2610Translator::IsNearFiveMinuteBoundary();
  }
};

IRefPtr<XL::Engine> MakeKT2610TestTranslator(int32_t id, const ZRString&) {
  return IRefPtr<XL::Engine>(new KT2610TestTranslator(static_cast<uint32_t>(id)));
}

// Stores a float in two holding registers, high word first, to match the MBF_F32_4321 entries. For
// example 1.5 is 0x3FC00000, so reg gets 0x3FC0 and reg + 1 gets 0x0000. The register is
// zero-based: 10 here is what an entry calls 400011.
void SetFloat(metertest::FakeMeter& meter, uint16_t reg, float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  meter.Set(4, reg, static_cast<uint16_t>(bits >> 16));
  meter.Set(4, static_cast<uint16_t>(reg + 1), static_cast<uint16_t>(bits));
}

class KT2610TranslatorTest : public MappedFixture {
 protected:
  void SetUp() override {
    MappedFixture::SetUp();
    // Two passwords, in the order the reset test expects them to be tried: 1234 first, then 4321.
    Platform::ReplaceHostSettings(
        Platform::HostSettings::FromText("[KT2610]\nResetPasswords = 1234, 4321\n"));
    // The clock stands at 14:30:05, within the boundary window, so a test that wants the clock
    // write sent must set gAwayFromBoundary.
    clock.SetUnixSeconds(kClockTime);
  }
  void TearDown() override {
    gAwayFromBoundary = false;
    // Host settings are process-wide, so they are emptied here to keep the passwords out of later
    // tests.
    Platform::ReplaceHostSettings(Platform::HostSettings::FromText(""));
    MappedFixture::TearDown();
  }

  // A device with a numeric register at 409001 (handle 0x7FF), read once, so that its first
  // clock check is behind it.
  uint32_t Device(std::vector<Obj> objects, Entries entries, uint32_t traceSwitches = 0) {
    objects.push_back({0x7FF, 23});
    entries.push_back(Entry(0x7FF, "409001"));
    const uint32_t id = AddDevice(objects, std::move(entries), [traceSwitches](TranslationMap& m) {
      m.TransactionConfig->TransactionConfiguration = traceSwitches;
    });
    // This read goes out before the caller changes the clock, the meter or LastWrite. Its frames
    // are dropped below, so the frame counts in the tests start at zero.
    Call(id, {Read(0x7FF)});
    meter.ClearFrames();
    return id;
  }
  // Returns a reference, so a test can both move the last write back to make one due and read what
  // the translator stored.
  std::atomic<int64_t>& LastWrite(uint32_t id) {
    return XLVYR::GetDeviceSyncRecord(id)->LastClockWrite;
  }

  // As a member it is in place before SetUp runs and is released only after TearDown, so it covers
  // each AddDevice call of a test.
  request_test::SeamScope kt2610Seam{&MakeKT2610TestTranslator};
};

TEST(KT2610TranslatorFactory, BuildsTheFamilyTranslatorForBothNames) {
  for (const char* name : {"KT2610_LE", "MODTCP"}) {
    // Both family names must lead to the same translator, which reports KT2610_LE even when it was
    // made as MODTCP.
    const XL::MeterFamily* family = XL::FindMeterFamily(ZRString(name));
    ASSERT_NE(nullptr, family) << name;
    IRefPtr<XL::Engine> engine = family->maker(3, ZRString(name));
    auto* translator = dynamic_cast<KT2610Translator*>(engine.Get());
    ASSERT_NE(nullptr, translator) << name;
    ZRString out;
    translator->GetTranslatorName(out);
    EXPECT_EQ("KT2610_LE", out.Str());
  }
}

TEST(KT2610TranslatorFactory, ClockSettingFromCustomProperty1) {
  const ZRString yes("yes"), no("NO"), empty(""), other("hourly");
  // The low part of the value is the interval in seconds: 0xE10 is 3600. "yes" adds bit 24 to that
  // interval, "no" in capitals gives 0, and empty, unknown or null text falls back to the plain
  // 3600.
  EXPECT_EQ(0x01000E10u, KT2610Translator::TimeSyncSettingOf(&yes));
  EXPECT_EQ(0u, KT2610Translator::TimeSyncSettingOf(&no));
  EXPECT_EQ(3600u, KT2610Translator::TimeSyncSettingOf(&empty));
  EXPECT_EQ(3600u, KT2610Translator::TimeSyncSettingOf(&other));
  EXPECT_EQ(3600u, KT2610Translator::TimeSyncSettingOf(nullptr));
}

TEST(KT2610TranslatorFactory, CommandValues) {
  Platform::ReplaceHostSettings(Platform::HostSettings::FromText("[KT2610]\nResetPasswords=77\n"));
  KT2610Translator t(5);
  uint16_t values[XLVYR::ModbusTranslator::kMaxCommandValues];
  // PASS is replaced by the configured 77, and the empty field takes no slot, so four fields yield
  // three values.
  ASSERT_EQ(3u, t.ParseCommandValues(ZRString("1,PASS,,7"), values));
  EXPECT_EQ((std::vector<uint16_t>{1, 77, 7}), std::vector<uint16_t>(values, values + 3));
  // Parsing stops at the first character that is not a digit, so 12x gives 12. A leading space is
  // accepted, and -3 wraps to 0xFFFD in 16 bits.
  ASSERT_EQ(2u, t.ParseCommandValues(ZRString("12x, -3"), values));
  EXPECT_EQ(12, values[0]);
  EXPECT_EQ(0xFFFD, values[1]);
  std::string many;
  for (int i = 0; i < 130; ++i) many += std::to_string(i) + ",";
  // Of the 130 fields the first 125 are kept and the rest dropped, so the last stored value is
  // 124.
  EXPECT_EQ(125u, t.ParseCommandValues(ZRString(many.c_str()), values));
  EXPECT_EQ(124, values[124]);
  Platform::ReplaceHostSettings(Platform::HostSettings::FromText(""));
}

TEST(KT2610TranslatorFactory, ResetControlCountsItsTries) {
  XLVYR::ResetControl r;
  r.CheckValue = 1;
  // A value other than CheckValue counts as one try and leaves the state at written, so the caller
  // may read again. A match confirms at once and clears the count.
  EXPECT_FALSE(r.TakeCheckValue(0));
  EXPECT_FALSE(r.TakeCheckValue(0));
  EXPECT_EQ(2, r.Tries);
  EXPECT_EQ(XLVYR::ResetControl::kWritten, r.State);
  EXPECT_TRUE(r.TakeCheckValue(1));
  EXPECT_EQ(0, r.Tries);
  EXPECT_EQ(XLVYR::ResetControl::kConfirmed, r.State);
  XLVYR::ResetControl miss;
  // Four misses leave the password in play and the fifth rejects it. The count returns to 0, so
  // the next password gets its full five reads.
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(miss.TakeCheckValue(2));
  EXPECT_EQ(XLVYR::ResetControl::kWritten, miss.State);
  EXPECT_FALSE(miss.TakeCheckValue(2));
  EXPECT_EQ(XLVYR::ResetControl::kCandidateFailed, miss.State);
  EXPECT_EQ(0, miss.Tries);
}

TEST_F(KT2610TranslatorTest, ClockWriteIsOneWriteOfNineRegisters) {
  const uint32_t id = Device({}, {});
  meter.Set(4, 9000, 42);
  gAwayFromBoundary = true;
  // 4000 seconds ago is more than the 3600 second interval, so the next request finds a clock
  // write due.
  LastWrite(id) = static_cast<int64_t>(kClockTime) - 4000;
  EXPECT_EQ((Results{"42.0"}), Call(id, {Read(0x7FF)}));
  const auto frames = meter.Frames();
  ASSERT_EQ(2u, frames.size());
  // Function 0x10 at 0x1481, which is 5249 zero-based or register 405250, with 9 registers in 0x12
  // = 18 bytes. From the third word on come 2024, 3, 21, 14, 30, 5 and 0: the date and time of
  // kClockTime.
  EXPECT_EQ(frames[0].pdu,
            (Bytes{0x10, 0x14, 0x81, 0x00, 0x09, 0x12, 0x03, 0xEB, 0xFF, 0xFF, 0x07, 0xE8,
                   0x00, 0x03, 0x00, 0x15, 0x00, 0x0E, 0x00, 0x1E, 0x00, 0x05, 0x00, 0x00}));
  // The write goes ahead of the read it rides on: 0x2328 is 9000, the zero-based form of 409001.
  EXPECT_EQ(frames[1].pdu, (Bytes{0x03, 0x23, 0x28, 0x00, 0x01}));
  EXPECT_EQ(static_cast<int64_t>(kClockTime), LastWrite(id).load());
  EXPECT_NE(std::string::npos, Local().find("TimeSyncing 'DeviceName'")) << Local();

  // Written: not due again for an interval.
  meter.ClearFrames();
  Call(id, {Read(0x7FF)});
  EXPECT_EQ(1u, meter.Frames().size());
}

TEST_F(KT2610TranslatorTest, ClockWriteNearTheBoundaryWaitsAndAFailedOneIsRetriedLater) {
  const uint32_t id = Device({}, {});
  // 14:30:05 lies in the minutes around 14:30: the write waits.
  LastWrite(id) = static_cast<int64_t>(kClockTime) - 4000;
  Call(id, {Read(0x7FF)});
  EXPECT_EQ(1u, meter.Frames().size());
  // A postponed write is stored as if the last one had been 3585 seconds ago, so it falls due
  // again in 15 seconds and not after a full interval.
  EXPECT_EQ(static_cast<int64_t>(kClockTime) - 3600 + 15, LastWrite(id).load());

  gAwayFromBoundary = true;
  // One second past the 15 second wait, so the write is due again.
  clock.SetUnixSeconds(kClockTime + 16);
  meter.ClearFrames();
  // 5249 is the first register of the clock write, so the meter refuses the whole write.
  meter.SetException(4, 5249, 2);
  // The refused write does not fail the read; 0.0 is simply the fake meter's value for a register
  // that was not set.
  EXPECT_EQ((Results{"0.0"}), Call(id, {Read(0x7FF)}));
  ASSERT_EQ(2u, meter.Frames().size());
  EXPECT_EQ(0x10, meter.Frames()[0].pdu[0]);
  // After a failure the stored time makes the next attempt due in 300 seconds: 3600 minus 300
  // already counts as elapsed.
  EXPECT_EQ(static_cast<int64_t>(kClockTime) + 16 + 300 - 3600, LastWrite(id).load());
}

// A device that takes single-register writes only cannot take the nine-register clock write: it
// is not sent, costs the request it rides on nothing, and is logged once per interval.
TEST_F(KT2610TranslatorTest, ClockWriteTheDeviceCannotTakeIsNotSentAndLoggedOncePerInterval) {
  Entries e;
  e.push_back(Entry(0x7FF, "409001"));
  // Device() is not used here because it sets only the trace switches, and this test must turn off
  // multiple-register writes in the map.
  const uint32_t id = AddDevice({{0x7FF, 23}}, std::move(e), [](TranslationMap& m) {
    m.TransactionConfig->MultiplePresetSupported = false;
  });
  Call(id, {Read(0x7FF)});
  meter.Set(4, 9000, 42);
  gAwayFromBoundary = true;
  const auto refusals = [this] {
    const std::string log = Local();
    size_t n = 0;
    // The first search requires the full message with its reason; the later ones need only its
    // beginning, which is enough to count repeats.
    for (size_t at = log.find("TimeSyncing 'DeviceName' not sent: Cannot write 9 registers at "
                              "Modbus register '405250': the device takes single-register "
                              "writes only");
         at != std::string::npos; at = log.find("TimeSyncing 'DeviceName' not sent", at + 1)) {
      ++n;
    }
    return n;
  };
  LastWrite(id) = static_cast<int64_t>(kClockTime) - 4000;
  const double steps[] = {0, 60, 3700};  // due, within the interval, an interval later
  // These are running totals. The refusal at 0 uses up the interval, so 60 seconds later nothing
  // is logged, while 3700 is past 3600 and adds the second line.
  const size_t logged[] = {1, 1, 2};
  for (size_t i = 0; i < 3; ++i) {
    clock.SetUnixSeconds(kClockTime + steps[i]);
    meter.ClearFrames();
    EXPECT_EQ((Results{"42.0"}), Call(id, {Read(0x7FF)})) << steps[i];
    EXPECT_EQ(meter.Functions(), Bytes{0x03}) << steps[i];
    EXPECT_EQ(logged[i], refusals()) << steps[i] << Local();
  }
}

TEST_F(KT2610TranslatorTest, PowerFactorTexts) {
  const uint32_t id = Device({{0x0001000C, 47}}, [] {
    Entries e;
    e.push_back(Entry(0x0001000C, "400011", XLVYR::MBF_F32_4321));
    return e;
  }());
  // The text follows the magnitude and not the sign: 0.5 and -0.5 give Lag, 1.5 and -1.5 give
  // Lead. Exactly 1.0 and the out-of-range 2.5 give an empty text, not an error.
  const std::pair<float, const char*> cases[] = {{1.5f, "\"Lead\""}, {0.5f, "\"Lag\""},
                                                 {-0.5f, "\"Lag\""}, {-1.5f, "\"Lead\""},
                                                 {1.0f, "\"\""},     {2.5f, "\"\""}};
  for (const auto& [x, text] : cases) {
    SetFloat(meter, 10, x);
    EXPECT_EQ((Results{text}), Call(id, {Read(0x0001000C)})) << x;
  }
  // The same property asked with an argument must be refused with E3.
  const StatementSpec withArgument{0x0001000C, 21,
                                   [](MemoryBlob* b) { return new (b) Float64Type(b, 1.0); }};
  EXPECT_EQ((Results{"E3"}), Call(id, {withArgument}));
}

TEST_F(KT2610TranslatorTest, InfiniteAnswersAreErrors) {
  const uint32_t id = Device({{0x0A000001, 23}}, [] {
    Entries e;
    e.push_back(Entry(0x0A000001, "400021", XLVYR::MBF_F32_4321));
    return e;
  }());
  SetFloat(meter, 20, std::numeric_limits<float>::infinity());
  EXPECT_EQ((Results{"E5"}), Call(id, {Read(0x0A000001)}));
  SetFloat(meter, 20, -std::numeric_limits<float>::infinity());
  EXPECT_EQ((Results{"E5"}), Call(id, {Read(0x0A000001)}));
  // A finite value afterwards shows that the error belongs to the one answer and does not stick to
  // the register.
  SetFloat(meter, 20, 2.5f);
  EXPECT_EQ((Results{"2.5"}), Call(id, {Read(0x0A000001)}));
}

// A reset command of three registers at 406100, confirmed when 406110 reads 1. NumberOfRegisters
// must agree with the values parsed from the text: 1, the password and 7, since the empty field
// takes no register.
std::unique_ptr<ModbusInfo> ResetEntry() {
  auto e = Entry(0x0A000042, "406100", XLVYR::MBF_U16_21_ARRAY, "CW");
  e->WriteValueText = "1,PASS,,7";
  e->NumberOfRegisters = 3;
  e->CheckRegister = 406110;
  e->CheckRegValue = 1;
  return e;
}

// Compared as a whole with the result, so the wording and the two spaces between the sentences
// matter.
const char* const kResetFailure =
    "E3:Failure to execute reset or invalid password used in reset.  Please check the device "
    "instructions.";

TEST_F(KT2610TranslatorTest, ResetConfirmedAtTheThirdCheckReadAndThePasswordIsNeverTraced) {
  const std::string tracePath = ::testing::TempDir() + "kt2610_reset_trace";
  // The trace of an earlier run must go first, or its lines could satisfy or break the searches
  // below.
  std::remove(tracePath.c_str());
  Platform::ReplaceHostSettings(Platform::HostSettings::FromText(
      "[KT2610]\nResetPasswords = 1234\n[Debug]\nOutputFile=" + tracePath + "\n"));
  const uint32_t id = Device(
      {{0x0A000042, 23}},
      [] {
        Entries e;
        e.push_back(ResetEntry());
        return e;
      }(),
      XLVYR::kTraceFrames);
  int reads = 0;
  // Only reads are overridden; the write falls through to the meter's usual answer. The check
  // register shows 1 on the third read. The override runs under the meter's lock, so it must not
  // call the meter's own methods.
  meter.SetOverride([&reads](const metertest::FakeMeter::Frame& f, Bytes& reply) {
    if (f.pdu[0] != 0x03) return false;
    ++reads;
    reply = {0x03, 0x02, 0x00, static_cast<uint8_t>(reads == 3 ? 1 : 0)};
    return true;
  });
  EXPECT_EQ((Results{"true"}), Call(id, {WriteNumber(0x0A000042, 1.0)}));
  const auto frames = meter.Frames();
  ASSERT_EQ(4u, frames.size());
  // 0x17D3 is 6099, zero-based for 406100. The three words are 1, 0x04D2 = 1234 and 7.
  EXPECT_EQ(frames[0].pdu,
            (Bytes{0x10, 0x17, 0xD3, 0x00, 0x03, 0x06, 0x00, 0x01, 0x04, 0xD2, 0x00, 0x07}));
  // 0x17DD is 6109, the check register 406110.
  for (size_t i = 1; i < 4; ++i) EXPECT_EQ(frames[i].pdu, (Bytes{0x03, 0x17, 0xDD, 0x00, 0x01}));
  std::ifstream in(tracePath);
  std::stringstream trace;
  trace << in.rdbuf();
  // Only the two password bytes are masked; the values beside them stay readable. The next check
  // makes sure the password bytes do not appear elsewhere in the trace.
  EXPECT_NE(std::string::npos, trace.str().find(":TX:10 17 D3 00 03 06 00 01 ** ** 00 07:"))
      << trace.str();
  EXPECT_EQ(std::string::npos, trace.str().find("04 D2")) << trace.str();
  std::remove(tracePath.c_str());
}

TEST_F(KT2610TranslatorTest, ResetTriesEachPasswordThenFails) {
  const uint32_t id = Device({{0x0A000042, 23}}, [] {
    Entries e;
    e.push_back(ResetEntry());
    return e;
  }());
  XLVYR::MappedTraceChannel().SetEnabled(true);
  EXPECT_EQ((Results{kResetFailure}), Call(id, {WriteNumber(0x0A000042, 1.0)}));
  const auto frames = meter.Frames();
  // The check register stays 0, so each of the two passwords costs one write and five check reads:
  // 2 * 6 = 12 frames.
  ASSERT_EQ(12u, frames.size());
  // The register values start at byte 6, after function, address, count and byte count. The first
  // value fills bytes 6 and 7, so the password sits at 8 and 9.
  EXPECT_EQ(0x04, frames[0].pdu[8]);  // 1234
  EXPECT_EQ(0xD2, frames[0].pdu[9]);
  for (size_t i = 1; i < 6; ++i) EXPECT_EQ(0x03, frames[i].pdu[0]);
  EXPECT_EQ(0x10, frames[6].pdu[0]);
  EXPECT_EQ(0x10, frames[6].pdu[8]);  // 4321
  EXPECT_EQ(0xE1, frames[6].pdu[9]);
  const auto lines = Trace();
  EXPECT_NE(lines.end(), std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
              return l.find("Reset failed.") != std::string::npos;
            }));
}

TEST_F(KT2610TranslatorTest, ResetWithoutAConfiguredPasswordWritesNothing) {
  Platform::ReplaceHostSettings(
      Platform::HostSettings::FromText("[KT2610]\nResetPasswords = 65535\n"));
  const uint32_t id = Device({{0x0A000042, 23}}, [] {
    Entries e;
    e.push_back(ResetEntry());
    return e;
  }());
  EXPECT_EQ((Results{kResetFailure}), Call(id, {WriteNumber(0x0A000042, 1.0)}));
  EXPECT_TRUE(meter.Frames().empty());
}

TEST_F(KT2610TranslatorTest, ResetWithoutAnAnswerToTheCheckFails) {
  const uint32_t id = Device({{0x0A000042, 23}}, [] {
    Entries e;
    e.push_back(ResetEntry());
    return e;
  }());
  // 6109 is the check register, zero-based. The write itself succeeds and only its confirmation is
  // answered with an exception.
  meter.SetException(4, 6109, 4);
  EXPECT_EQ((Results{kResetFailure}), Call(id, {WriteNumber(0x0A000042, 1.0)}));
  // One write and one check read: an exception ends the reset at once, with no further reads and
  // no attempt with the second password.
  EXPECT_EQ(2u, meter.Frames().size());
}

}  // namespace
}  // namespace mappedtest
