// The answers of the mapped translator through Process: reference values and their errors,
// handle exclusion, cached times, setup counters, device names and log registers.
#include <gtest/gtest.h>

#include <locale>

#include "mapped_fixture.h"
#include "vyr/tree/moduleobj.h"
#include "xlvyr/device/device_info.h"

namespace mappedtest {
namespace {

// Runs programs through Process against devices whose tree and map are made in the test, and
// compares the text of the answers. Map entries are filled first, because AddDevice takes them
// over; the meter's registers may be set later, up to the call that reads them. An answer can
// depend on the meter, the cache and the clock, so several tests call twice and change one of
// these in between. An error is described as E, its code and its message, and a request that fails
// as a whole as "failed".
class MappedAnswersTest : public MappedFixture {};

TEST_F(MappedAnswersTest, ScalingConstantFromAnotherRegister) {
  struct Case {
    const char* name;
    std::optional<std::string> divisorText;  // the divisor register's stored value
    bool divisorInTree;
    std::string expected;
  };
  const Case cases[] = {
      {"text number", "\"2.5 kW\"", true, "493.6"},
      {"number", "4u", true, "308.5"},
      {"zero", "0u", true, "E3:Divisor constant cannot be zero"},
      {"text", "\"abc\"", true, "E3:Bad register reference (cannot convert string to numeric)"},
      {"no value", std::nullopt, true, "E5:Bad register reference (not available)"},
      {"no register", std::nullopt, false,
       "E3:Reference value handle '513' does not represent an VYR Register."},
  };
  for (const Case& c : cases) {
    Entries e;
    e.push_back(Entry(0x100, "400101"));
    e.back()->HasMultiplierScaling = true;
    e.back()->ScaleHandle = 0x201;
    std::vector<Obj> objects = {{0x100, 23}};
    if (c.divisorInTree) objects.push_back({0x201, 23, c.divisorText});
    const uint32_t id = AddDevice(objects, std::move(e));
    meter.Set(4, 100, 1234);
    EXPECT_EQ(Call(id, {Read(0x100)}), std::vector<std::string>{c.expected}) << c.name;
  }
}

// A locale whose decimal point is a comma: numbers of map texts are still read and printed in
// the C locale.
struct CommaPoint : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
};

// Covers both directions: the stored text "2.5" is parsed as a divisor, and the registers of class
// 47 answer as text, 1234 / 2.5 = 493.6 and 5 / 4 = 1.25. Both must keep the point although the
// global locale uses a comma.
TEST_F(MappedAnswersTest, NumbersOfTextsAreReadInTheCLocale) {
  const std::locale previous =
      std::locale::global(std::locale(std::locale::classic(), new CommaPoint));
  Entries e;
  e.push_back(Entry(0x100, "400101"));
  e.back()->HasMultiplierScaling = true;
  e.back()->ScaleHandle = 0x201;
  e.push_back(Entry(0x102, "400103"));
  e.back()->HasMultiplierScaling = true;
  e.back()->Scale = 4;
  const uint32_t id = AddDevice({{0x100, 47}, {0x201, 23, "\"2.5\""}, {0x102, 47}}, std::move(e));
  meter.Set(4, 100, 1234);
  meter.Set(4, 102, 5);
  const std::vector<std::string> results = Call(id, {Read(0x100), Read(0x102)});
  // The global locale belongs to the whole process, so it is put back before the comparison and
  // before another test can run.
  std::locale::global(previous);
  EXPECT_EQ(results, (std::vector<std::string>{"\"493.6\"", "\"1.25\""}));
}

// The exclusion list ties 0x100 to the setup register 0x300. While that register holds 0, a read
// of 0x100 answers E9; when it holds 1, the meter's 77 comes through.
TEST_F(MappedAnswersTest, ExcludedHandleAnswersCodeNine) {
  for (const uint16_t config : {0, 1}) {
    Entries e;
    e.push_back(Entry(0x100, "400101"));
    e.push_back(Entry(0x300, "400301"));
    e.back()->SetupReg = true;
    const uint32_t id = AddDevice({{0x100, 23}, {0x300, 23}}, std::move(e),
                                  [](TranslationMap& m) { m.ExclusionList.Insert(0x100, 0x300); });
    meter.Set(4, 100, 77);
    meter.Set(4, 300, config);
    EXPECT_EQ(Call(id, {Read(0x100)}), std::vector<std::string>{config ? "77.0" : "E9"}) << config;
  }
}

// After 2500 ms, method 23 answers the age of the cached value in whole seconds, 2. Method 80
// still answers the 1000000 seconds set before the first call. Method 3 replaces the marker in the
// label with the device name "Feeder 7", which is why the word Feeder appears twice.
TEST_F(MappedAnswersTest, StaleTimeSetupCounterAndDeviceName) {
  Entries e;
  e.push_back(Entry(0x100, "400101"));
  e.back()->CacheSpec = "C";
  clock.SetUnixSeconds(1000000);
  const uint32_t id =
      AddDevice({{0x100, 23}, {0x101, 23, "1u", "Feeder !!DeviceName!!"}}, std::move(e));
  Call(id, {Read(0x100)});
  clock.AdvanceMs(2500);
  EXPECT_EQ(Call(id, {Read(0x100, 23), Read(0x100, 80), Read(0x101, 3)}),
            (std::vector<std::string>{"2.0", "1000000u", "\"Feeder Feeder 7\""}));
}

// Handle 0x400 has a tree object of class 30 but no map entry. Method 37 answers the largest
// 32-bit unsigned number, method 40 answers 0, and the plain read with method 21 ends in E5.
TEST_F(MappedAnswersTest, LogRegisterMethodsReachTheLogBuffer) {
  Entries e;
  e.push_back(Entry(0x100, "400101"));
  const uint32_t id = AddDevice({{0x100, 23}, {0x400, 30}}, std::move(e));
  EXPECT_EQ(Call(id, {Read(0x400, 37), Read(0x400, 40), Read(0x400, 21)}),
            (std::vector<std::string>{"4294967295u", "0u", "E5:Not Available"}));
}

TEST_F(MappedAnswersTest, ExceptionAnswerIsCachedAsAFreshValue) {
  Entries e;
  e.push_back(Entry(0x100, "400101"));
  e.back()->CacheSpec = "C";
  const uint32_t id = AddDevice({{0x100, 23}}, std::move(e));
  meter.SetException(4, 100, 2);
  EXPECT_EQ(Call(id, {Read(0x100)}), std::vector<std::string>{"E4:Illegal Data Address"});
  const size_t frames = meter.FrameCount();
  // From here on the meter would answer normally, so the same error without a new frame shows that
  // the second answer came from the cache.
  meter.SetException(4, 100, 0);
  clock.AdvanceMs(1000);
  EXPECT_EQ(Call(id, {Read(0x100)}), std::vector<std::string>{"E4:Illegal Data Address"});
  EXPECT_EQ(meter.FrameCount(), frames);
}

TEST_F(MappedAnswersTest, ChangedSetupRegisterStampsTheChangeTime) {
  Entries e;
  e.push_back(Entry(0x100, "400101"));
  e.back()->SetupReg = true;
  const uint32_t id = AddDevice({{0x100, 23}}, std::move(e),
                                [](TranslationMap& m) { m.LowSpeedUpdateRate = 5000; });
  meter.Set(4, 100, 1);
  Call(id, {Read(0x100, 80)});
  IRefPtr<XLVYR::DeviceInfo> device = XLVYR::GetDeviceInfo(id);
  // 5 is far from the clock's time, so finding it unchanged shows that no new stamp was written.
  // Each later step of 6000 ms passes the 5000 ms update period and makes the register due again.
  device->SetChangeTime(5);
  clock.AdvanceMs(6000);
  Call(id, {Read(0x100, 80)});  // the low-speed cycle reads the same value again
  EXPECT_EQ(device->ChangeTime(), 5);
  meter.Set(4, 100, 2);
  clock.AdvanceMs(6000);
  Call(id, {Read(0x100, 80)});
  EXPECT_EQ(device->ChangeTime(), static_cast<int64_t>(clock.UnixSeconds()));
}

// Method 20 takes the read time of 0x101 from register 0x100, hence 1234, and that of 0x102 from
// the constant 55. For the label, registers 300 and 301 hold 0x4142 and 0x4344, which are "AB" and
// "CD" with the high byte first, and this text replaces $DL.
TEST_F(MappedAnswersTest, ReadTimeSecurityLevelAndDynamicLabel) {
  Entries e;
  e.push_back(Entry(0x100, "400101", XLVYR::MBF_U16_21, "RW"));
  e.push_back(Entry(0x101, "400102"));
  e.back()->HasReadTime = true;
  e.back()->ReadTimeHandle = 0x100;
  e.push_back(Entry(0x102, "400103"));
  e.back()->HasReadTime = true;
  e.back()->ReadTime = 55;
  e.back()->DynamicLabel->SetActiveFormat("Meter $DL");
  e.back()->DynamicLabel->SetDeviceLabelHandle(0x300);
  e.push_back(Entry(0x300, "400301", XLVYR::MBF_ASCII));
  e.back()->NumberOfRegisters = 2;
  const uint32_t id = AddDevice({{0x100, 23}, {0x101, 23}, {0x102, 23}, {0x300, 47}}, std::move(e));
  meter.Set(4, 100, 1234);
  meter.Set(4, 300, 0x4142);
  meter.Set(4, 301, 0x4344);
  const auto security = [](uint32_t h) {
    return StatementSpec{h, 129, [](MemoryBlob* b) { return new (b) UnsignedType(b, 22); }};
  };
  const std::vector<std::string> r =
      Call(id, {Read(0x101, 20), Read(0x102, 20), security(0x100), Read(0x102, 3)});
  // Ends the test on a short reply, because the lines below index four results.
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0], "1234.0");
  EXPECT_EQ(r[1], "55.0");
  EXPECT_EQ(r[2], "32u");
  EXPECT_EQ(r[3], "\"Meter ABCD\"");
}

TEST_F(MappedAnswersTest, CacheOrderWithoutItsEntryFailsTheRequest) {
  Entries e;
  e.push_back(Entry(0x100, "400101"));
  e.back()->CacheSpec = "C";
  const uint32_t id = AddDevice({{0x100, 23}}, std::move(e));
  Call(id, {Read(0x100)});
  IRefPtr<XLVYR::Cache> cache = XLVYR::GetDeviceInfo(id)->GetCache();
  {
    // Requests work on the same cache, so this direct change holds its lock, and the block
    // releases it before the next call.
    std::lock_guard<CountingRecursiveLock> hold(cache->Lock);
    cache->RefreshQueue.clear();
    // 0x1234 is 4660 in decimal, the handle named in the logged error; no map entry or cached
    // value stands behind it.
    cache->Order.push_back(0x1234);
  }
  EXPECT_EQ(Call(id, {Read(0x100)}), std::vector<std::string>{"failed"});
  EXPECT_NE(Local().find("Cache error for device " + std::to_string(id) +
                         ". Cache order container references a handle has no cache value: 4660"),
            std::string::npos);
}

// Register 0x300 reads 0, which excludes 0x101. Of the two setups given to module 0x500, method
// 1004 therefore lists just 0x100, printed as 256.
TEST_F(MappedAnswersTest, ExcludedHandlesLeaveAModulesSetupList) {
  Entries e;
  e.push_back(Entry(0x300, "400301"));
  e.back()->SetupReg = true;
  IRefPtr<TranslationMap> map =
      MakeMap(std::move(e), [](TranslationMap& m) { m.ExclusionList.Insert(0x101, 0x300); });
  RefPtr<ObjList> list(new ObjList());
  for (uint32_t h : {0x100u, 0x101u, 0x300u}) {
    VYRObjArgs a;
    a.handle = h;
    a.classId = 23;
    a.parent = h == 0x300 ? 0 : 0x500;
    a.name = "r";
    list->Insert(std::make_unique<RegisterObj>(std::move(a), nullptr));
  }
  VYRObjArgs a;
  a.handle = 0x500;
  a.classId = 511;
  a.name = "min";
  ModuleArgs m;
  m.setups = std::make_unique<HandleList>(HandleList{0x100, 0x101});
  list->Insert(std::make_unique<ModuleObj>(std::move(a), std::move(m)));
  const uint32_t id = NewDeviceId();
  Devices::Instance().Set(id, IRefPtr<TranslationTree>(new TranslationTree(list)), map);
  meter.Set(4, 300, 0);
  EXPECT_EQ(Call(id, {Read(0x500, 1004)}), std::vector<std::string>{"UnsignedArrayType { 256u }"});
}

}  // namespace
}  // namespace mappedtest
