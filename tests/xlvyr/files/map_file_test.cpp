/*
 * Checks how a map XML file becomes a TranslationMap, from the small value parsers and the
 * defaults of a single entry up to whole files. Whole maps come either from the test meter in the
 * data directory or from short XML bodies that the fixture writes into a directory made for the
 * running test. Tests reach a loaded entry by its handle through EntryOf, and turn a refused load
 * into text with MessageOf, so the wording of each failure is part of what is fixed here. The
 * parser rules come back in the map tests: octal handles, masks that do not parse and overflowing
 * rates give results there that follow from the tables in the first test.
 */
#include "xlvyr/files/map_file.h"

#include <gtest/gtest.h>

#include "../message_of.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "tools/zrxmsg.h"
#include "xlvyr/modbus/modbus_formatter.h"

namespace {

// The build has to define the macro as a string literal; the tests that use the test meter append
// /maps/test_meter.xml to it.
const std::string kData = KT_TEST_DATA_DIR;

// Writes the body inside a root element to a file of its own and loads it.
class MapFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps parallel runs apart and the test name keeps tests of one process apart,
    // so no test sees or deletes another's files.
    mDir = std::filesystem::temp_directory_path() /
           ("map_file_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(mDir);
  }
  // Removes the whole directory, which also covers the files that tests write beside map.xml, such
  // as broken.xml and entity.xml.
  void TearDown() override { std::filesystem::remove_all(mDir); }

  std::string Write(const std::string& body, const std::string& name = "map.xml") {
    const std::string path = (mDir / name).string();
    // The stream is a temporary, so it is flushed and closed at the end of this statement; the
    // reader opens a complete file as soon as the path is returned.
    std::ofstream(path) << "<?xml version=\"1.0\"?>\n<Map>\n" << body << "\n</Map>\n";
    return path;
  }
  IRefPtr<TranslationMap> Load(const std::string& body) {
    return LoadTranslationMap(ZRString(Write(body)));
  }
  std::string LoadError(const std::string& body) {
    return MessageOf([&] { Load(body); });
  }

  std::filesystem::path mDir;
};

// Throws instead of using ASSERT, which cannot be used in a function that returns a value; an
// absent handle thus ends the test rather than leading to a null dereference. Callers keep the map
// in a variable of their own while they use the reference.
const TranslationInfo& EntryOf(const IRefPtr<TranslationMap>& map, uint32_t handle) {
  TranslationInfo* e = nullptr;
  if (!map->Find(handle, e)) throw ZRXmsg("no entry");
  return *e;
}

TEST(MapValueSyntax, NumbersMasksScalingAndBars) {
  // The prefix chooses the base and reading stops at the first character that does not fit it: 010
  // is octal 8, while 08 stops after the zero and gives 0. A minus sign wraps, so -1 becomes
  // 0xFFFFFFFF. A number above 32 bits gives 0, not the largest value, and so does text without
  // digits.
  const std::pair<const char*, uint32_t> unsignedCases[] = {
      {"12abc", 12},     {"08", 0},          {"010", 8},          {"0x10", 16},
      {"0X1b59", 7001},  {"-1", 0xFFFFFFFF}, {"  +7", 7},         {"4294967295", 4294967295u},
      {"4294967296", 0}, {"0x100000000", 0}, {"abc", 0},          {"", 0},
      {"-", 0},          {"0x", 0},          {"0x18000", 0x18000}};
  for (const auto& [text, want] : unsignedCases) EXPECT_EQ(want, ParseMapUnsigned(text)) << text;

  // The longest decimal start counts and the rest is dropped, so 1e is 1 because its exponent has
  // no digits. Unlike strtod, the words inf and nan give 0, and 0x10 stops after its first zero.
  const std::pair<const char*, double> doubleCases[] = {
      {"2.5", 2.5}, {"1e-3", 0.001}, {"-.5", -0.5}, {"+3", 3},  {"7.", 7},   {"1e", 1},
      {"abc", 0},   {".", 0},        {"inf", 0},    {"nan", 0}, {"0x10", 0}, {" 4x", 4}};
  for (const auto& [text, want] : doubleCases) EXPECT_EQ(want, ParseMapDouble(text)) << text;

  // The 0x prefix is optional, and eight digits are the most that fit: 100000000 needs 33 bits and
  // is refused. Refused text leaves the caller's mask as it was.
  const std::pair<const char*, uint32_t> hexCases[] = {{"FF00", 0xFF00},         {"0xFF00", 0xFF00},
                                                       {"ffffffff", 0xFFFFFFFF}, {"zz", 7},
                                                       {"100000000", 7},         {"", 7}};
  for (const auto& [text, want] : hexCases) {
    // No valid row yields 7, so finding 7 afterwards shows that the mask was not written.
    uint32_t mask = 7;
    ParseMapHex(text, mask);
    EXPECT_EQ(want, mask) << text;
  }

  // One attribute can hold either a handle or a constant. An r or R in front, or a 0x prefix
  // alone, makes it a handle, as 0x10 gives handle 16; plain decimal text such as 2.5 is the
  // constant. Only empty text counts as not given.
  struct Scaling {
    const char* text;
    bool given;
    uint32_t handle;
    double constant;
  } scalings[] = {{"r0x7000", true, 0x7000, 1.0}, {"R7001", true, 7001, 1.0},
                  {"0x10", true, 16, 1.0},        {"2.5", true, 0, 2.5},
                  {"1e-3", true, 0, 0.001},       {"", false, 0, 1.0}};
  for (const auto& s : scalings) {
    // The starting values are the ones expected for whichever half the text does not supply:
    // handle 0 beside a constant, constant 1.0 beside a handle.
    uint32_t handle = 0;
    double constant = 1.0;
    EXPECT_EQ(s.given, ReadScalingConstant(s.text, handle, constant)) << s.text;
    EXPECT_EQ(s.handle, handle) << s.text;
    EXPECT_EQ(s.constant, constant) << s.text;
  }

  // The first bar divides the text and later ones belong to the replacement, so A|B|C gives A and
  // B|C. Spaces stay, and nothing after the bar is a valid, empty replacement. A bar in first
  // place has no trigger before it and is taken as plain text.
  struct Bar {
    const char* text;
    const char* trigger;
    bool replaced;
    const char* replacement;
  } bars[] = {{"Main |", "Main ", true, ""},
              {"A|B|C", "A", true, "B|C"},
              {"|", "|", false, "old"},
              {"Main", "Main", false, "old"}};
  for (const auto& b : bars) {
    // Only the replacement starts as "old"; it must still read so when the text was not divided.
    ZRString trigger, replacement = "old";
    bool replaced = false;
    SplitAtBar(b.text, trigger, replaced, replacement);
    EXPECT_EQ(b.trigger, trigger) << b.text;
    EXPECT_EQ(b.replaced, replaced) << b.text;
    EXPECT_EQ(b.replacement, replacement) << b.text;
  }
}

TEST(TranslationEntry, DefaultsAndSharedCopies) {
  ModbusInfo e;
  EXPECT_EQ("R", e.RequestType);
  EXPECT_EQ(0, e.Format);
  EXPECT_EQ(0xFFFFu, e.Mask);
  EXPECT_EQ(-1, e.MatchPattern);
  EXPECT_EQ(1.0, e.Scale);
  EXPECT_EQ(1.0, e.Multiplier);
  EXPECT_EQ(1.0, e.WriteValue);
  EXPECT_EQ(1, e.NumberOfRegisters);
  EXPECT_TRUE(e.ConfigWrite);
  EXPECT_FALSE(e.CheckNotAvailable);
  EXPECT_EQ(0xFFFFFFFFu, e.NotAvailableValue);
  ASSERT_TRUE(e.DynamicLabel);
  EXPECT_FALSE(e.DynamicLabel->IsActive());
  ModbusInfo other;
  EXPECT_NE(e.DynamicLabel.Get(), other.DynamicLabel.Get()) << "each entry has its own";

  // Copying an entry copies the reference to its label, not the label. A format set through the
  // copy therefore changes the original too, and code that wants a separate label has to give the
  // copy a new one.
  TranslationInfo copy(e);
  copy.DynamicLabel->SetActiveFormat("$EO");
  EXPECT_TRUE(e.DynamicLabel->IsValid()) << "validated through the copy, seen through the entry";
  EXPECT_EQ(e.DynamicLabel.Get(), copy.DynamicLabel.Get());

  // The handle must be set before the format is parsed, because this format takes it over as the
  // read time handle. The format also widens the mask from the default 0xFFFF to 32 bits.
  e.VYRHandle = 0x42;
  ASSERT_TRUE(XLVYR::ModbusFormatter::Instance().ParseFormat("DATETIME3_LOCAL", e));
  EXPECT_EQ(38, e.Format);
  EXPECT_EQ(0xFFFFFFFFu, e.Mask);
  EXPECT_TRUE(e.HasReadTime);
  EXPECT_EQ(0x42u, e.ReadTimeHandle);
  // Names are matched in upper case here, and a failed parse leaves the earlier format number in
  // place.
  EXPECT_FALSE(XLVYR::ModbusFormatter::Instance().ParseFormat("uint32", e));
  EXPECT_EQ(38, e.Format);
}

// The expected values mirror test_meter.xml, so a change to that file needs the same change here.
TEST_F(MapFiles, TheTestMeterLoads) {
  IRefPtr<TranslationMap> map = LoadTranslationMap(ZRString(kData + "/maps/test_meter.xml"));
  EXPECT_EQ("KT2610 test meter", map->Type);
  EXPECT_EQ(60, map->TransactionConfig->MaxRequestRegisters);
  EXPECT_TRUE(map->TransactionConfig->ScatteredReadSupported);
  EXPECT_TRUE(map->TransactionConfig->MultiplePresetSupported);
  EXPECT_EQ(3u, map->TransactionConfig->TransactionConfiguration);
  EXPECT_EQ(60000u, map->LowSpeedUpdateRate);
  EXPECT_EQ(20000u, map->HighSpeedUpdateRate);
  EXPECT_EQ(900u, map->TimeSyncInterval);
  EXPECT_TRUE(map->GlobalNotAvailableSet);
  EXPECT_EQ(0xFFFFFFFFu, map->GlobalNotAvailable);
  EXPECT_EQ(11u, map->Count());
  EXPECT_EQ((std::vector<uint32_t>{0x0B000000}), map->CalcInfoHandles);
  ASSERT_EQ(1u, map->TransactionConfig->DatasetAddressBlock.size());
  const auto& block = map->TransactionConfig->DatasetAddressBlock[0];
  // Both ends belong to the block: 199 + 10 - 1 = 208. The start is zero-based, like the register
  // 199 that entry 0x0A000004 has in the address test below.
  EXPECT_EQ(199, block.first);
  EXPECT_EQ(208, block.last);
  EXPECT_EQ(10, block.count);
  ASSERT_EQ(1u, map->TransactionConfig->InvalidAddressRange.size());
  EXPECT_EQ(148, map->TransactionConfig->InvalidAddressRange[0].last);
  ASSERT_TRUE(map->ExclusionList.Find(0x0A000004));
  EXPECT_EQ(0x0A000005u, *map->ExclusionList.Find(0x0A000004));

  const TranslationInfo& voltage = EntryOf(map, 0x0A000001);
  EXPECT_EQ(14, voltage.Format);
  EXPECT_EQ("R", voltage.RequestType);
  EXPECT_TRUE(voltage.HasMultiplierScaling);
  EXPECT_EQ(10.0, voltage.Scale);
  EXPECT_EQ(2, voltage.NumberOfRegisters);
  EXPECT_TRUE(voltage.CheckNotAvailable) << "the global value";
  EXPECT_EQ(0xFFFFFFFFu, voltage.NotAvailableValue);
  EXPECT_EQ("H", voltage.CacheSpec);

  const TranslationInfo& current = EntryOf(map, 0x0A000002);
  EXPECT_EQ(0x0A000009u, current.MultiplierHandle);
  // With the multiplier given by handle the constant keeps its default; the handle belongs to the
  // ratio entry of this same map, checked further down.
  EXPECT_EQ(1.0, current.Multiplier);
  // A global value does not force the check on an entry: this one stays unchecked although the map
  // has a global value.
  EXPECT_FALSE(current.CheckNotAvailable);

  const TranslationInfo& frequency = EntryOf(map, 0x0A000003);
  EXPECT_EQ(0x0FFFu, frequency.Mask);
  EXPECT_TRUE(frequency.HasRangeScaling);
  EXPECT_EQ(4095.0, frequency.ModbusMax);
  // The entry's own value takes precedence over the map's 0xFFFFFFFF.
  EXPECT_EQ(0x7FFFu, frequency.NotAvailableValue);

  const TranslationInfo& breaker = EntryOf(map, 0x0A000005);
  ASSERT_TRUE(breaker.Enumeration);
  EXPECT_EQ("BreakerStates", breaker.Enumeration->Name());
  EXPECT_EQ((std::vector<uint32_t>{0, 1, 10}), breaker.Enumeration->Ordinals());
  EXPECT_TRUE(breaker.SetupReg);
  EXPECT_FALSE(breaker.ConfigWrite);
  EXPECT_EQ("RW", breaker.RequestType);

  const TranslationInfo& clock = EntryOf(map, 0x0A000006);
  EXPECT_EQ("2:405250", clock.ModbusAddress);
  EXPECT_EQ(6, clock.NumberOfRegisters);
  EXPECT_TRUE(clock.HasReadTime);
  EXPECT_EQ(0x0A000006u, clock.ReadTimeHandle);

  EXPECT_EQ(8, EntryOf(map, 0x0A000007).NumberOfRegisters);
  const TranslationInfo& reset = EntryOf(map, 0x0A000008);
  EXPECT_EQ("CW", reset.RequestType);
  EXPECT_EQ("0A0B", reset.WriteValueText);
  // The text was not read as a number: ParseMapDouble would take 0 from 0A0B, but the default 1.0
  // is still here.
  EXPECT_EQ(1.0, reset.WriteValue);
  EXPECT_EQ(6001.0, reset.CheckRegister);

  const TranslationInfo& ratio = EntryOf(map, 0x0A000009);
  ASSERT_TRUE(ratio.ConfigValues);
  EXPECT_FALSE(EnumerationInfo::Accepts(*ratio.ConfigValues, 0));
  EXPECT_TRUE(EnumerationInfo::Accepts(*ratio.ConfigValues, 1));

  const TranslationInfo& label = EntryOf(map, 0x0A00000A);
  ASSERT_TRUE(label.Enumeration);
  EXPECT_EQ("", label.Enumeration->Name()) << "its own list";
  EXPECT_TRUE(label.DynamicLabel->IsActive());
  ZRString text;
  ASSERT_TRUE(label.DynamicLabel->Format(10, "", text));
  EXPECT_EQ("Breaker Tripped", text);

  const TranslationInfo& feeder = EntryOf(map, 0x0A000010);
  EXPECT_EQ(0x0A000010u, feeder.ConfigLabelHandle);
  ASSERT_TRUE(feeder.ConfigLabels);
  EXPECT_EQ("FeederNames", feeder.ConfigLabels->Name());
}

// Requests are made from the address the reader parsed, as long as the entry's address is the
// one it parsed; an address set later is the one that counts.
TEST_F(MapFiles, AddressesParsedWhenTheMapIsRead) {
  IRefPtr<TranslationMap> map = LoadTranslationMap(ZRString(kData + "/maps/test_meter.xml"));
  // Expected parts of one address. Unit 0 goes with text that names no unit, and position -1 with
  // text that has no p suffix.
  struct Case {
    uint32_t handle;
    uint32_t unit;
    uint16_t table;
    uint16_t zeroBasedRegister;
    int32_t position;
  };
  // For 0x0A000006 the text is 2:405250: unit 2 before the colon, table 4 from the first digit,
  // and register 5250, which becomes 5249 when counted from zero.
  for (const Case& c : {Case{0x0A000006, 2, 4, 5249, -1}, Case{0x0A000004, 0, 4, 199, 2},
                        Case{0x0A000005, 0, 0, 16, -1}}) {
    const TranslationInfo& entry = EntryOf(map, c.handle);
    const XLVYR::RegisterAddress* parsed = entry.ParsedAddress();
    ASSERT_TRUE(parsed) << entry.ModbusAddress;
    EXPECT_EQ(c.unit, parsed->unitId) << entry.ModbusAddress;
    EXPECT_EQ(c.table, parsed->table) << entry.ModbusAddress;
    EXPECT_EQ(c.zeroBasedRegister, parsed->zeroBasedRegister) << entry.ModbusAddress;
    EXPECT_EQ(c.position, parsed->position) << entry.ModbusAddress;
  }
  TranslationInfo copy(EntryOf(map, 0x0A000006));
  EXPECT_TRUE(copy.ParsedAddress()) << "a copy keeps it";
  // From here on the parsed result describes an address the copy no longer has, so using it would
  // send requests to the old register.
  copy.ModbusAddress = "300011";
  EXPECT_FALSE(copy.ParsedAddress());
  copy.ModbusAddress.ToLower();
  EXPECT_FALSE(copy.ParsedAddress());
  TranslationInfo same(EntryOf(map, 0x0A000006));
  // The text 2:405250 has no letters and reads the same afterwards, yet the parsed address must be
  // gone: a change in place counts even when the characters come out equal.
  same.ModbusAddress.ToUpper();  // changed in place
  EXPECT_FALSE(same.ParsedAddress());
  EXPECT_FALSE(ModbusInfo().ParsedAddress());
}

TEST_F(MapFiles, DeviceInfoDefaultsAndValueRules) {
  // An empty root is a valid map, and the defaults must hold without a DeviceInfo element.
  IRefPtr<TranslationMap> bare = Load("");
  EXPECT_EQ(30000u, bare->LowSpeedUpdateRate);
  EXPECT_EQ(10000u, bare->HighSpeedUpdateRate);
  EXPECT_TRUE(bare->TransactionConfig->MultiplePresetSupported);
  EXPECT_EQ(1u, bare->TimeSyncInterval);
  EXPECT_TRUE(bare->AutoCacheControlHandles);
  EXPECT_TRUE(bare->TimeSyncWithDST);
  EXPECT_FALSE(bare->GlobalNotAvailableSet);

  // Rates are given in seconds, stored in milliseconds and held between 5000 and 900000. So 1
  // rises to 5000, 20 becomes 20000 and 3600 falls to 900000. 99999999999 overflows to 0 in
  // parsing and then rises to 5000, while 4294967 is the largest count whose milliseconds still
  // fit 32 bits.
  struct Case {
    const char* deviceInfo;
    uint32_t low, high;
    // NotSpecified turns the global value off only in exactly this spelling. In lower case it is
    // read as a number without digits, which sets the value to 0.
    bool globalSet;
    uint32_t global;
  } cases[] = {
      {R"(LowSpeedUpdateRate="1" HighSpeedUpdateRate="20")", 5000, 20000, false, 0},
      {R"(LowSpeedUpdateRate="3600" HighSpeedUpdateRate="99999999999")", 900000, 5000, false, 0},
      {R"(LowSpeedUpdateRate="4294967" GlobalNotAvailable="0x18000")", 900000, 10000, true, 0x8000},
      {R"(GlobalNotAvailable="notspecified")", 30000, 10000, true, 0},
      {R"(GlobalNotAvailable="NotSpecified")", 30000, 10000, false, 0},
  };
  for (const auto& c : cases) {
    IRefPtr<TranslationMap> map =
        Load(std::string("<DeviceInfo ") + c.deviceInfo + "/><DeviceInfo Type=\"second\"/>");
    EXPECT_EQ(c.low, map->LowSpeedUpdateRate) << c.deviceInfo;
    EXPECT_EQ(c.high, map->HighSpeedUpdateRate) << c.deviceInfo;
    EXPECT_EQ(c.globalSet, map->GlobalNotAvailableSet) << c.deviceInfo;
    EXPECT_EQ(c.global, map->GlobalNotAvailable) << c.deviceInfo;
    EXPECT_EQ("", map->Type) << "the second DeviceInfo is ignored";
  }

  IRefPtr<TranslationMap> map = Load(R"(
    <DeviceInfo GlobalNotAvailable="0x8000"/>
    <ModbusInfo VYRHandle="010" Name="a" ModbusAddress="400001" RequestType="R" Format="UINT16"
                NotAvailableValue="5" DisableNotAvailableCheck="0" Mask="zz" Scale=""/>
    <ModbusInfo VYRHandle="0x10" Name="b" ModbusAddress="400002" RequestType="R" Format="UINT16"
                NotAvailableValue="5" DisableNotAvailableCheck="1" WriteValue="abc"/>
    <ModbusInfo VYRHandle="3" Name="c" ModbusAddress="400003" RequestType="R" Format="UINT16"
                Mask="FF00" ConfigLabelHandle="9">
      <ConfigValues Value="ignored without its handle"/>
      <ConfigLabels Ordinal="5" Value="five"/><ConfigLabels Value="six"/>
    </ModbusInfo>
    <Diagnostics EnableTracing="1"/><Diagnostics EnableTracing="0"/>)");
  // The handle 010 is octal, hence 8; the 0x10 of the next entry is 16, so the two do not collide.
  const TranslationInfo& a = EntryOf(map, 8);
  EXPECT_TRUE(a.CheckNotAvailable);
  EXPECT_EQ(5u, a.NotAvailableValue);
  EXPECT_EQ(0xFFFFu, a.Mask) << "a mask of zz keeps the format's";
  EXPECT_FALSE(a.HasMultiplierScaling) << "an empty Scale is not given";
  const TranslationInfo& b = EntryOf(map, 16);
  EXPECT_FALSE(b.CheckNotAvailable);
  // Text that is given but has no number in it yields 0, not the default 1.0.
  EXPECT_EQ(0.0, b.WriteValue);
  const TranslationInfo& c = EntryOf(map, 3);
  EXPECT_EQ(0xFF00u, c.Mask);
  EXPECT_FALSE(c.ConfigValues);
  ASSERT_TRUE(c.ConfigLabels);
  // An item without an ordinal takes the one after its predecessor, so the second label becomes 6.
  EXPECT_EQ((std::vector<uint32_t>{5, 6}), c.ConfigLabels->Ordinals());
  EXPECT_TRUE(c.CheckNotAvailable) << "the global value";
  EXPECT_EQ(0x8000u, c.NotAvailableValue);
  EXPECT_FALSE(map->EnableTracing) << "the later Diagnostics wins";
}

// Failures come in two shapes. A missing required attribute is reported as a type mismatch behind
// the file's path, while a broken rule of the map gives its own sentence without the path.
TEST_F(MapFiles, EveryFailureHasItsText) {
  // The start tag is left open on purpose: each case appends further attributes, then closes the
  // tag or adds child elements.
  const std::string entry =
      R"(<ModbusInfo VYRHandle="1" Name="a" ModbusAddress="400001" RequestType="R" Format="UINT16")";
  // Some limits differ from what a read alone would allow. An RW entry of 124 registers could be
  // read, but a write carries only 123. Ten registers from 65530 would run to 65539, past the last
  // register 65536. In a block of ten, positions run from 0 to 9: a two-register value at p9 would
  // need position 10 and is refused, while p8 uses 8 and 9 and loads in the last check.
  struct Case {
    // Duplicates are judged by value, not by spelling: the handles -2 and 0xFFFFFFFE are the same
    // 32 bits and clash. An option without an ordinal starts at 0, so an explicit 0 after it is a
    // duplicate as well.
    std::string body;
    std::string message;  // after the file's path for the load failures
  } cases[] = {
      {R"(<ModbusInfo Name="a" ModbusAddress="400001" RequestType="R" Format="UINT16"/>)",
       "\nReason: Type mismatch."},
      {R"(<EnumInfo><Option Value="x"/></EnumInfo>)", "\nReason: Type mismatch."},
      {R"(<EnumInfo Name="E"><Option Ordinal="1"/></EnumInfo>)", "\nReason: Type mismatch."},
      {R"(<CalcInfo/>)", "\nReason: Type mismatch."},
      {R"(<ModbusInfo VYRHandle="1" Name="a" ModbusAddress="400001" RequestType="R" Format="uint33"/>)",
       "Unknown format: UINT33"},
      {R"(<EnumInfo Name="E"/><EnumInfo Name="E"/>)", "Duplicate EnumInfo entry: E"},
      {R"(<ConfigLabelInfo Name="L"/><ConfigLabelInfo Name="L"/>)",
       "Duplicate ConfigLabelInfo entry: L"},
      {R"(<EnumInfo Name="E"><Option Value="x"/><Option Ordinal="0" Value="y"/></EnumInfo>)",
       "Duplicate ordinal in enumeration list - ordinal: 0 value: y"},
      {R"(<ConfigLabelInfo Name="L"/>)" + entry +
           R"( ConfigLabelHandle="2" ConfigLabelName="L"><ConfigLabels Value="x"/></ModbusInfo>)",
       "Invalid setup: Both shared ConfigLabelInfo and local ConfigLabels declared."},
      {entry + R"( ConfigLabelName="L"/>)", "Unknown ConfigLabelListItem item: L"},
      {R"(<EnumInfo Name="E"/>)" + entry + R"( EnumName="E"><Enumeration Value="x"/></ModbusInfo>)",
       "Invalid setup: Both shared EnumInfo and local Enumeration declared."},
      {entry + R"( EnumName="E"/>)", "Unknown EnumInfo item: E"},
      {entry + "/>" +
           R"(<ModbusInfo VYRHandle="1" Name="b" ModbusAddress="400009" RequestType="W" Format="F32-4321"/>)",
       "Invalid setup: Duplicate handle present in map file. handle=1"},
      {entry + R"( ConfigLabelHandle="2"><DynamicLabel ActiveFormat="$EO"/></ModbusInfo>)",
       "Invalid map configuration: handle 1 has both config label and dynamic label enabled."},
      {entry + R"(><DynamicLabel ActiveFormat="A $EV" EnumName="none"/></ModbusInfo>)",
       "Invalid dynamic label definition for handle 1: Ordinal Handle=0; Enumeration Name=; "
       "Enumeration Found=no; Device Label Handle=0; Device Label Trigger=; Active Format=A $EV; "
       "Inactive Format="},
      {entry + R"(><DynamicLabel InactiveFormat="$EO"/></ModbusInfo>)",
       "Invalid dynamic label definition for handle 1: Ordinal Handle=0; Enumeration Name=; "
       "Enumeration Found=no; Device Label Handle=0; Device Label Trigger=; Active Format=; "
       "Inactive Format=$EO"},
      {R"(<DatasetAddressBlock NumberOfRegisters="2"/>)",
       "Invalid configuration for DatasetAddressBlock: missing ModbusAddress field"},
      {R"(<DatasetAddressBlock ModbusAddress="4x0001" NumberOfRegisters="2"/>)",
       "Invalid Modbus Register Address: 4x0001"},
      {R"(<DatasetAddressBlock ModbusAddress="300001" NumberOfRegisters="2"/>)",
       "Invalid Modbus Register Address Class: 300001"},
      {R"(<DatasetAddressBlock ModbusAddress="400001"/>)",
       "Invalid configuration for DatasetAddressBlock: missing NumberOfRegisters field"},
      {R"(<DatasetAddressBlock ModbusAddress="400001" NumberOfRegisters="2"/>
          <DatasetAddressBlock ModbusAddress="400001" NumberOfRegisters="3"/>)",
       "Invalid configuration for DatasetAddressBlock: duplicate entry for 400001"},
      {R"(<InvalidAddressRange ModbusAddress="000001" NumberOfRegisters="2"/>)",
       "Invalid Modbus Register Address Class: 000001"},
      {R"(<InvalidAddressRange ModbusAddress="400001"/>)",
       "Invalid configuration for InvalidAddressRange: missing NumberOfRegisters field"},
      {R"(<InvalidAddressRange ModbusAddress="400009" NumberOfRegisters="1"/>
          <InvalidAddressRange ModbusAddress="400009" NumberOfRegisters="1"/>)",
       "Invalid configuration for InvalidAddressRange: duplicate entry for 400009"},
      {R"(<HandleExclusionList ConfigVYRHandle="2"/>)",
       "Invalid configuration for HandleExclusionList: missing Handle field"},
      {R"(<HandleExclusionList VYRHandle="2"/>)",
       "Invalid configuration for HandleExclusionList: missing ConfigHandle field"},
      {R"(<HandleExclusionList VYRHandle="-2" ConfigVYRHandle="0"/>
          <HandleExclusionList VYRHandle="0xFFFFFFFE" ConfigVYRHandle="1"/>)",
       "Invalid configuration for HandleExclusionList: duplicate entry for -2"},
      // Requests that one Modbus frame cannot carry.
      {R"(<DatasetAddressBlock ModbusAddress="400001" NumberOfRegisters="126"/>)",
       "Invalid configuration for DatasetAddressBlock: 126 registers from holding register 1 "
       "cannot be read in one request of at most 125"},
      {R"(<DatasetAddressBlock ModbusAddress="465530" NumberOfRegisters="10"/>)",
       "Invalid configuration for DatasetAddressBlock: 10 registers from holding register 65530 "
       "cannot be read in one request of at most 125"},
      {R"(<ModbusInfo VYRHandle="7" Name="a" ModbusAddress="400001" RequestType="RW" Format="ASCII"
                      NumberOfRegisters="124"/>)",
       "Invalid setup: handle=7 writes 124 registers, more than one request carries (123)"},
      {R"(<ModbusInfo VYRHandle="7" Name="a" ModbusAddress="300001" RequestType="R" Format="ASCII"
                      NumberOfRegisters="126"/>)",
       "Invalid setup: handle=7 reads 126 registers, more than one request carries (125)"},
      {R"(<ModbusInfo VYRHandle="8" Name="b" ModbusAddress="000001" RequestType="R" Format="UINT16"
                      NumberOfRegisters="2000"/>)",
       "Invalid setup: handle=8 reads 2000 coils, more than one decoded reply holds (125)"},
      {R"(<DatasetAddressBlock ModbusAddress="400200" NumberOfRegisters="10"/>
          <ModbusInfo VYRHandle="7" Name="a" ModbusAddress="400200p9" RequestType="R"
                      Format="UINT32"/>)",
       "Invalid setup: handle=7 position 9 of 2 registers does not lie inside its "
       "DatasetAddressBlock"},
      {R"(<ModbusInfo VYRHandle="9" Name="c" ModbusAddress="400301" RequestType="cw"
                      Format="UINT16" NumberOfRegisters="0"/>)",
       "Invalid setup: handle=9 writes a command of 0 registers; it takes at least its own"},
  };
  for (const auto& c : cases) {
    // The path is kept because the expected text of a load failure contains it; each turn
    // overwrites the same file.
    const std::string path = Write(c.body);
    const std::string error = MessageOf([&] { LoadTranslationMap(ZRString(path)); });
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // message begins with the prefix.
    if (c.message.rfind("\nReason: ", 0) == 0) {
      EXPECT_EQ("Failed to load the modbus map file: " + path + c.message, error) << c.body;
    } else {
      EXPECT_EQ(c.message, error) << c.body;
    }
  }
  // Within the limits, and a position that fits, load.
  EXPECT_NO_THROW(Load(R"(<DatasetAddressBlock ModbusAddress="400200" NumberOfRegisters="10"/>
      <ModbusInfo VYRHandle="7" Name="a" ModbusAddress="400200p8" RequestType="R" Format="UINT32"/>
      <ModbusInfo VYRHandle="8" Name="b" ModbusAddress="000001" RequestType="R" Format="UINT16"
                  NumberOfRegisters="125"/>
      <ModbusInfo VYRHandle="9" Name="c" ModbusAddress="406100" RequestType="CW"
                  Format="U16-21-ARRAY" WriteValue="1,2"/>)"));
}

TEST_F(MapFiles, DocumentsThatDoNotParse) {
  const std::string missing = (mDir / "absent.xml").string();
  const std::string error = MessageOf([&] { LoadTranslationMap(ZRString(missing)); });
  // Only the start is compared, since the wording of the reason comes from whatever failed to open
  // the file.
  EXPECT_EQ(0u, error.rfind("Failed to load the modbus map file: " + missing + "\nReason: ", 0))
      << error;

  const std::string path = (mDir / "broken.xml").string();
  std::ofstream(path) << "<Map>\n  <ModbusInfo Name=\"a\"\n</Map>\n";
  const std::string broken = MessageOf([&] { LoadTranslationMap(ZRString(path)); });
  EXPECT_NE(std::string::npos, broken.find("\nSource Text:</Map>\nLine : 3\nLine position: "))
      << broken;
}

TEST_F(MapFiles, ExternalEntitiesAreNeverLoaded) {
  const std::string secret = (mDir / "secret.txt").string();
  std::ofstream(secret) << "TOP-SECRET-CONTENT";
  const std::string path = (mDir / "entity.xml").string();
  // The entity names a file that does exist and can be read, so its absence from the result is due
  // to the reader. It is used in two attributes that the test can read back, the map's type and
  // the entry's name.
  std::ofstream(path) << "<?xml version=\"1.0\"?>\n<!DOCTYPE Map [<!ENTITY leak SYSTEM \"file://"
                      << secret << "\">]>\n<Map><DeviceInfo Type=\"&leak;\"/>"
                      << "<ModbusInfo VYRHandle=\"1\" Name=\"&leak;\" ModbusAddress=\"400001\" "
                         "RequestType=\"R\" Format=\"UINT16\"/></Map>\n";
  std::string text;
  // Either outcome will do, a map without the content or a refusal; in both the text a user could
  // see must not contain it.
  try {
    IRefPtr<TranslationMap> map = LoadTranslationMap(ZRString(path));
    text = map->Type.Str() + EntryOf(map, 1).Name.Str();
  } catch (const ZRXmsg& e) {
    text = e.Message().Str();
  }
  EXPECT_EQ(std::string::npos, text.find("TOP-SECRET")) << text;
}

}  // namespace
