// The Modbus translator against the fake meter through Process: what each statement writes and
// reads on the meter, and how the meter's answers become statement values.
#include <gtest/gtest.h>

#include "mapped_fixture.h"
#include "xlvyr/device/device_info.h"

namespace mappedtest {
namespace {

using XLVYR::MBF_InvertedMaskedBool;
using XLVYR::MBF_MaskedBool;
using XLVYR::MBF_S16_21;
using XLVYR::MBF_U16_21;
using XLVYR::MBF_U16_21_ARRAY;
using Bytes = std::vector<uint8_t>;
using Results = std::vector<std::string>;

// Tests map registers to handles, run statements through Call and compare the answers, and mostly
// also the requests that reached the meter. The address 400201 means holding register 200 counted
// from 0, so the same register appears as table 4, register 200 on the meter and as 0x00C8 in a
// request.
class ModbusTranslatorTest : public MappedFixture {
 protected:
  // One register behind one handle, read once so that the device is not polled later.
  uint32_t OneEntry(std::unique_ptr<ModbusInfo> entry, uint32_t classId) {
    // The handle is copied first because entry is moved into the list below and is null from then
    // on.
    const uint32_t handle = entry->VYRHandle;
    Entries e;
    e.push_back(std::move(entry));
    e.push_back(Entry(0x7FF, "409001"));
    const uint32_t id = AddDevice({{handle, classId}, {0x7FF, 23}}, std::move(e));
    Call(id, {Read(0x7FF)});
    // The frames of that first read are dropped so that a test counts only the requests of its own
    // statements.
    meter.ClearFrames();
    return id;
  }
};

TEST_F(ModbusTranslatorTest, MaskedBooleanWriteReadsThenWritesTheMergedRegister) {
  struct Case {
    int32_t format;
    double value;
    uint16_t written;
  };
  // With mask 0x0004 on a register holding 0x00F0, a plain 1 gives 0x00F0 | 0x0004 = 0x00F4 and a
  // plain 0 leaves 0x00F0. The inverted format swaps the two. The bits outside the mask must
  // survive, which is why the write needs a read first.
  const Case cases[] = {{MBF_MaskedBool, 1, 0x00F4},
                        {MBF_MaskedBool, 0, 0x00F0},
                        {MBF_InvertedMaskedBool, 0, 0x00F4},
                        {MBF_InvertedMaskedBool, 1, 0x00F0}};
  for (const Case& c : cases) {
    auto e = Entry(0x100, "400201", c.format, "RW");
    e->Mask = 0x0004;
    const uint32_t id = OneEntry(std::move(e), 21);
    meter.Set(4, 200, 0x00F0);
    EXPECT_EQ(Call(id, {WriteNumber(0x100, c.value)}), Results{"true"});
    ASSERT_EQ(meter.FrameCount(), 2u);
    EXPECT_EQ(meter.Frames()[0].pdu, (Bytes{0x03, 0x00, 0xC8, 0x00, 0x01}));
    // Function 0x10, register 200, one register, two data bytes. The high byte is fixed at 0
    // because the expected values all fit in the low one.
    EXPECT_EQ(meter.Frames()[1].pdu,
              (Bytes{0x10, 0x00, 0xC8, 0x00, 0x01, 0x02, 0x00, static_cast<uint8_t>(c.written)}));
  }
}

TEST_F(ModbusTranslatorTest, MaskedBooleanWriteAfterAFailedReadWritesNothing) {
  auto e = Entry(0x100, "400201", MBF_MaskedBool, "RW");
  e->Mask = 0x0004;
  const uint32_t id = OneEntry(std::move(e), 21);
  meter.SetException(4, 200, 2);
  EXPECT_EQ(Call(id, {WriteNumber(0x100, 1)}), Results{"E4:Illegal Data Address"});
  // Only the read went out. Without the register's current bits there is nothing to merge into, so
  // the read's exception becomes the answer to the write.
  EXPECT_EQ(meter.Functions(), Bytes{0x03});
}

TEST_F(ModbusTranslatorTest, CommandWriteSendsUpperRegistersFirstThenTheCommand) {
  auto e = Entry(0x100, "400301", MBF_U16_21, "CW");
  e->NumberOfRegisters = 2;
  const uint32_t id = OneEntry(std::move(e), 23);
  // 70000 is 0x00011170. The upper half 0x0001 goes to register 301 (0x012D) first, and the lower
  // half 0x1170 goes to register 300 (0x012C) last, each in a request of its own. Register 300 is
  // the command, so its operand has to be in place before it arrives.
  EXPECT_EQ(Call(id, {WriteNumber(0x100, 70000)}), Results{"true"});
  ASSERT_EQ(meter.FrameCount(), 2u);
  EXPECT_EQ(meter.Frames()[0].pdu, (Bytes{0x10, 0x01, 0x2D, 0x00, 0x01, 0x02, 0x00, 0x01}));
  EXPECT_EQ(meter.Frames()[1].pdu, (Bytes{0x10, 0x01, 0x2C, 0x00, 0x01, 0x02, 0x11, 0x70}));

  // A refused upper write stops the command.
  meter.ClearFrames();
  // The exception sits on register 301, the first of the two writes, so the single frame counted
  // below is the refused one and register 300 is not written.
  meter.SetException(4, 301, 3);
  EXPECT_EQ(Call(id, {WriteNumber(0x100, 70000)}), Results{"E5:Illegal Data Value"});
  EXPECT_EQ(meter.FrameCount(), 1u);
}

TEST_F(ModbusTranslatorTest, CommandWriteOfOneRegisterAndWithAUnit) {
  auto one = Entry(0x100, "400301", MBF_U16_21, "CW");
  const uint32_t id = OneEntry(std::move(one), 23);
  // With one register only the lower half of 70000 is sent, 0x1170 = 4464, and the statement still
  // answers true.
  EXPECT_EQ(Call(id, {WriteNumber(0x100, 70000)}), Results{"true"});
  ASSERT_EQ(meter.FrameCount(), 1u);
  EXPECT_EQ(meter.Frames()[0].pdu, (Bytes{0x10, 0x01, 0x2C, 0x00, 0x01, 0x02, 0x11, 0x70}));

  // The prefix "5:" in the address sends both requests to unit 5; the values are then looked up in
  // that unit's registers.
  auto unit = Entry(0x100, "5:400301", MBF_U16_21, "CW");
  unit->NumberOfRegisters = 2;
  const uint32_t other = OneEntry(std::move(unit), 23);
  EXPECT_EQ(Call(other, {WriteNumber(0x100, 70000)}), Results{"true"});
  ASSERT_EQ(meter.FrameCount(), 2u);
  for (const auto& f : meter.Frames()) EXPECT_EQ(f.unit, 5u);
  EXPECT_EQ(meter.Get(4, 301, 5), 1);
  EXPECT_EQ(meter.Get(4, 300, 5), 0x1170);
}

TEST_F(ModbusTranslatorTest, ModbusExceptionsBecomeExceptionValues) {
  // The first digit is the code of the exception value: 1 and 2 answer with code 4, the other
  // codes here with code 5. A code without a text of its own, such as 9, gets the general one.
  const std::pair<uint8_t, const char*> cases[] = {{1, "E4:Illegal Function"},
                                                   {2, "E4:Illegal Data Address"},
                                                   {3, "E5:Illegal Data Value"},
                                                   {4, "E5:Slave Device Failure"},
                                                   {11, "E5:No Response From Target Device"},
                                                   {9, "E5:Unknown Modbus Exception"}};
  for (const auto& [code, text] : cases) {
    const uint32_t id = OneEntry(Entry(0x100, "400101"), 23);
    meter.SetException(4, 100, code);
    // int{code} makes a failure print the number; a uint8_t would be streamed as a character.
    EXPECT_EQ(Call(id, {Read(0x100)}), Results{text}) << int{code};
    meter.SetException(4, 100, 0);
  }
}

TEST_F(ModbusTranslatorTest, ReadAnswersByRegisterClass) {
  struct Case {
    const char* name;
    uint32_t classId;
    int32_t format;
    uint16_t raw;
    std::string expected;
    // Adjusts the entry before it is installed; left empty when the address and format are enough.
    std::function<void(ModbusInfo&)> configure;
  };
  // With this list a raw 1 answers "On". The enumeration case without a list answers the number
  // itself as text, 7 as "7".
  auto enumeration = [](ModbusInfo& e) {
    IRefPtr<EnumerationInfo> list(new EnumerationInfo("modes"));
    list->AddEntry(0, "Off");
    list->AddEntry(1, "On");
    e.Enumeration = list;
  };
  // The register class picks the kind of answer and the format decides how the raw word is read.
  // 0xFFFF in class 47 is "65535" as unsigned and "-1" as signed, and 0xFFFE in class 24 is -2.0.
  // A class or format that does not fit the other answers code 3 instead of a value.
  const Case cases[] = {
      {"boolean", 21, MBF_U16_21, 3, "true", nullptr},
      {"boolean zero", 21, MBF_U16_21, 0, "false", nullptr},
      {"masked pattern matches", 21, MBF_MaskedBool, 0x0002, "true",
       [](ModbusInfo& e) {
         // The masked bits have to equal the pattern: 0x0002 & 0x0006 = 0x0002, so true.
         e.Mask = 0x0006;
         e.MatchPattern = 0x0002;
       }},
      {"masked pattern differs", 21, MBF_MaskedBool, 0x0006, "false",
       [](ModbusInfo& e) {
         // Both masked bits are set here, 0x0006 & 0x0006 = 0x0006, which is not 0x0002. A set bit
         // under the mask is therefore not enough once a pattern is given.
         e.Mask = 0x0006;
         e.MatchPattern = 0x0002;
       }},
      {"numeric", 23, MBF_U16_21, 42, "42.0", nullptr},
      {"bounded numeric", 24, MBF_S16_21, 0xFFFE, "-2.0", nullptr},
      {"module input", 25, MBF_U16_21, 5, "5.0", nullptr},
      {"string u16", 47, MBF_U16_21, 0xFFFF, "\"65535\"", nullptr},
      {"string s16", 47, MBF_S16_21, 0xFFFF, "\"-1\"", nullptr},
      {"enumeration register as string", 22, MBF_U16_21, 7, "\"7\"", nullptr},
      {"enumeration", 22, MBF_U16_21, 1, "\"On\"", enumeration},
      {"other class", 40, MBF_U16_21, 1, "E3:Mapping incompatible with register type", nullptr},
      {"text for numeric", 23, XLVYR::MBF_ASCII, 0x4142,
       "E3:Mapping incompatible with the string register type", nullptr},
  };
  for (const Case& c : cases) {
    auto e = Entry(0x100, "400101", c.format);
    if (c.configure) c.configure(*e);
    const uint32_t id = OneEntry(std::move(e), c.classId);
    meter.Set(4, 100, c.raw);
    EXPECT_EQ(Call(id, {Read(0x100)}), Results{c.expected}) << c.name;
  }
}

TEST_F(ModbusTranslatorTest, FirstAnswerForAKeyStays) {
  Entries e;
  e.push_back(Entry(0x100, "400401"));
  e.push_back(Entry(0x101, "400401", MBF_U16_21, "W"));
  const uint32_t id = AddDevice({{0x100, 23}, {0x101, 23}}, std::move(e));
  meter.Set(4, 400, 1);
  // Both handles map to register 400. The write leaves 5 on the meter, yet the second read in the
  // same call repeats the 1.0 of the first.
  EXPECT_EQ(Call(id, {Read(0x100), WriteNumber(0x101, 5), Read(0x100)}),
            (Results{"1.0", "true", "1.0"}));
  EXPECT_EQ(meter.Get(4, 400), 5);
}

TEST_F(ModbusTranslatorTest, ArrayWriteIsAnsweredUnderTheKeyItWasSentWith) {
  auto e = Entry(0x100, "400501", MBF_U16_21_ARRAY, "W");
  // The entry says two registers but the text holds three values. The request follows the text:
  // three registers, six data bytes. The 0 in the statement is not sent.
  e->NumberOfRegisters = 2;
  e->WriteValueText = "1,2,3";
  const uint32_t id = OneEntry(std::move(e), 23);
  EXPECT_EQ(Call(id, {WriteNumber(0x100, 0)}), Results{"true"});
  ASSERT_EQ(meter.FrameCount(), 1u);
  EXPECT_EQ(meter.Frames()[0].pdu,
            (Bytes{0x10, 0x01, 0xF4, 0x00, 0x03, 0x06, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03}));
}

TEST_F(ModbusTranslatorTest, WriteToAFreshCachedEntryIsSentAndTheNextReadAsksTheMeter) {
  Entries e;
  e.push_back(Entry(0x100, "400601", MBF_U16_21, "RW"));
  e.back()->CacheSpec = "C";
  e.back()->SetupReg = true;
  const uint32_t id = AddDevice({{0x100, 23}}, std::move(e));
  meter.Set(4, 600, 3);
  EXPECT_EQ(Call(id, {Read(0x100)}), Results{"3.0"});
  // The time is set to 1 so that the check below can tell that the write itself moved it to the
  // current clock.
  XLVYR::GetDeviceInfo(id)->SetChangeTime(1);
  meter.ClearFrames();
  EXPECT_EQ(Call(id, {WriteNumber(0x100, 9)}), Results{"true"});
  EXPECT_EQ(meter.Functions(), Bytes{0x10});
  EXPECT_EQ(XLVYR::GetDeviceInfo(id)->ChangeTime(), static_cast<int64_t>(clock.UnixSeconds()));
  // The cache still held 3.0 from the first read. Answering 9.0 takes a new request, seen as the
  // 0x03 after the 0x10.
  EXPECT_EQ(Call(id, {Read(0x100)}), Results{"9.0"});
  EXPECT_EQ(meter.Functions(), (Bytes{0x10, 0x03}));
}

TEST_F(ModbusTranslatorTest, ReadThatGotNoAnswerIsNotAnsweredFromTheTree) {
  Entries e;
  e.push_back(Entry(0x100, "400701"));
  e.push_back(Entry(0x101, "400702", MBF_U16_21, "W"));
  // The third field is the value the device tree holds for the handle. Handle 0x101 is mapped for
  // writing only, so its read answers that 13u. Handle 0x100 is mapped for reading, so a lost
  // answer must give an error and not the old 12u.
  const uint32_t id =
      AddDevice({{0x100, 23, "12u"}, {0x101, 23, "13u"}, {0x7FF, 23}}, std::move(e));
  Devices::Instance().SetLostAnswers(id, "400701");
  EXPECT_EQ(Call(id, {Read(0x100), Read(0x101)}),
            (Results{"E5:No value received from device.", "13u"}));
}

// A read that no Modbus message can carry answers an error for itself; the exchange of the
// other statements did not fail.
TEST_F(ModbusTranslatorTest, ReadThatNoMessageCanCarryAnswersAnErrorAlone) {
  Entries e;
  e.push_back(Entry(0x100, "400101"));
  e.push_back(Entry(0x101, "400200p3"));                     // a position without a dataset block
  e.push_back(Entry(0x102, "465536", XLVYR::MBF_U32_4321));  // past register 65536
  e.push_back(Entry(0x103, "400102"));
  const uint32_t id = AddDevice({{0x100, 23}, {0x101, 23}, {0x102, 23}, {0x103, 23}}, std::move(e));
  meter.Set(4, 100, 5);
  meter.Set(4, 101, 6);
  EXPECT_EQ(Call(id, {Read(0x100), Read(0x101), Read(0x102), Read(0x103)}),
            (Results{"5.0", "E5:Unknown Modbus Exception", "E5:Unknown Modbus Exception", "6.0"}));
  // Registers 100 and 101 are neighbours and share one request; the two entries that cannot be
  // sent add none.
  EXPECT_EQ(meter.Frames().size(), 1u);
}

// A write that was not sent, or whose answer was lost, says why instead of a bare refusal.
TEST_F(ModbusTranslatorTest, WriteNotSentOrWithoutAnswerSaysWhy) {
  Entries e;
  e.push_back(Entry(0x100, "400201", MBF_MaskedBool, "RW"));
  e.back()->Mask = 0x0004;
  // Two registers make the masked write invalid before anything is sent, so neither its read nor
  // its write shows up in the functions checked below.
  e.back()->NumberOfRegisters = 2;
  e.push_back(Entry(0x101, "400702", MBF_U16_21, "W"));
  e.push_back(Entry(0x102, "400301", MBF_U16_21, "CW"));
  e.push_back(Entry(0x7FF, "409001"));
  const uint32_t id = AddDevice({{0x100, 21}, {0x101, 23}, {0x102, 23}, {0x7FF, 23}}, std::move(e));
  Call(id, {Read(0x7FF)});
  meter.ClearFrames();
  const char* const lost = "E4:No answer to the write received from device.";
  Devices::Instance().SetLostAnswers(id, "400702");
  EXPECT_EQ(
      Call(id, {WriteNumber(0x100, 1), WriteNumber(0x101, 5), Read(0x7FF)}),
      (Results{"E4:Not written: a masked boolean write takes one register, not 2", lost, "0.0"}));
  // The 0x10 is the write to 0x101, which reached the meter although its answer was lost, and the
  // 0x03 is the read of 0x7FF.
  EXPECT_EQ(meter.Functions(), (Bytes{0x10, 0x03}));
  Devices::Instance().SetLostAnswers(id, "400301");
  // Text that is no number is refused with a bare code 3, while the number beside it was sent and
  // reports the lost answer.
  EXPECT_EQ(Call(id, {WriteNumber(0x102, 5), WriteText(0x102, "five")}), (Results{lost, "E3"}));
}

TEST_F(ModbusTranslatorTest, RefreshReadAnsweredDuringAMaskedWriteIsNotCaptured) {
  Entries e;
  e.push_back(Entry(0x100, "400201", MBF_MaskedBool, "RW"));
  e.back()->Mask = 0x0004;
  e.push_back(Entry(0x101, "400501"));
  e.back()->CacheSpec = "C";
  const uint32_t id = AddDevice({{0x100, 21}, {0x101, 23}}, std::move(e),
                                [](TranslationMap& m) { m.LowSpeedUpdateRate = 10000; });
  meter.Set(4, 200, 0x00F0);
  // All bits are set so that a mix-up shows: merging into this answer would write 0xFFFF to
  // register 200 instead of 0x00F4.
  meter.Set(4, 500, 0xFFFF);
  Call(id, {Read(0x101)});
  meter.ClearFrames();
  // The cache falls due while the masked write's read is on its way: its refresh read is
  // answered between the read and the write.
  meter.SetOverride([this](const metertest::FakeMeter::Frame& f, std::vector<uint8_t>&) {
    // Matches only the masked write's own read, so the clock jumps at that one moment. The 11000
    // ms go past the update rate of 10000 set above. Returning false leaves the answer to the
    // meter.
    if (f.pdu == Bytes{0x03, 0x00, 0xC8, 0x00, 0x01}) clock.AdvanceMs(11000);
    return false;
  });
  EXPECT_EQ(Call(id, {WriteNumber(0x100, 1)}), Results{"true"});
  // In order: the masked write's read, the refresh read of register 500, then the merged write.
  EXPECT_EQ(meter.Functions(), (Bytes{0x03, 0x03, 0x10}));
  EXPECT_EQ(meter.Get(4, 200), 0x00F4);
}

}  // namespace
}  // namespace mappedtest
