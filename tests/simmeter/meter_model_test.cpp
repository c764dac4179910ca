/*
 * Tests SimMeter::MeterModel, which holds the registers of a simulated Modbus meter described by a
 * text file. Parse fills the tables, Screen judges a request before it is served, and AfterReply
 * acts on what a write has stored, such as a clock setting or a reset password. The Meter fixture
 * plays the server between those two calls. Register numbers in the file start at 1 while
 * addresses in requests and in Word and Defined start at 0, so register 1000 is address 999.
 */
#include "meter_model.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using SimMeter::MeterModel;

const char* const kFile =
    "# demo\n"
    "holding 1000 float32 230.5\n"
    "holding 1002 u16 7   # a comment\n"
    "input 1 s16 -2\n"
    "coil 10 bit 1\n"
    "discrete 3 bit 0\n"
    "holding 2000 u32 70000\n"
    "holding 3000 u16x3 9\n"
    "clock-write 5250\n"
    "clock-iec 5260\n"
    "reset 5300 check 5310 value 1 password 4660\n";

// The quarter second is there to show up in the milliseconds of the clock registers.
double FixedNow() {
  return 1711031430.25;
}  // 2024-03-21 14:30:30.25 UTC

struct Meter : ::testing::Test {
  void SetUp() override {
    std::string reason;
    ASSERT_TRUE(model.Parse(kFile, "demo.txt", reason)) << reason;
    model.SetNow(FixedNow);
  }
  // Takes the request by value so tests can pass a braced list. The result is a Modbus exception
  // code: 0 accepts, 1 is an illegal function, 2 an illegal address and 3 an illegal value.
  uint8_t Screen(std::vector<uint8_t> pdu) { return model.Screen(pdu.data(), pdu.size()); }
  void Write(std::vector<uint8_t> pdu) {
    // A failed ASSERT leaves only this helper, not the calling test; it does keep a refused
    // request from being stored.
    ASSERT_EQ(Screen(pdu), 0);
    // What libmodbus's server does with a write of holding registers.
    const uint16_t a = static_cast<uint16_t>(pdu[1] << 8 | pdu[2]);
    // In a write of several registers the data starts at byte 6, after function, address, count
    // and byte count, high byte first. The bound needs both bytes of a word: with 8 bytes, i = 0
    // passes (7 < 8) and i = 1 stops (9 < 8).
    if (pdu[0] == 16)
      for (size_t i = 0; 6 + 2 * i + 1 < pdu.size(); ++i)
        model.Mapping()->tab_registers[a + i] =
            static_cast<uint16_t>(pdu[6 + 2 * i] << 8 | pdu[7 + 2 * i]);
    // Comes last, because the model must find the new values already in its registers.
    model.AfterReply(pdu.data(), pdu.size());
  }
  MeterModel model;
};

TEST_F(Meter, ReadsTheRegisterFileOneBased) {
  using SimMeter::kHoldingRegisters;
  // The high word of a 32-bit value sits at the lower address.
  EXPECT_EQ(model.Word(kHoldingRegisters, 999), 0x4366);  // 230.5f = 0x43668000
  EXPECT_EQ(model.Word(kHoldingRegisters, 1000), 0x8000);
  EXPECT_EQ(model.Word(kHoldingRegisters, 1001), 7);
  // -2 is stored as 16-bit two's complement.
  EXPECT_EQ(model.Word(SimMeter::kInputRegisters, 0), 0xFFFE);
  EXPECT_EQ(model.Word(SimMeter::kCoils, 9), 1);
  EXPECT_EQ(model.Word(kHoldingRegisters, 1999), 1);  // 70000 = 0x00011170
  EXPECT_EQ(model.Word(kHoldingRegisters, 2000), 0x1170);
  // The block of three covers addresses 2999 to 3001. Defined needs the whole span, so asking for
  // a fourth fails.
  EXPECT_TRUE(model.Defined(kHoldingRegisters, 2999, 3));
  EXPECT_FALSE(model.Defined(kHoldingRegisters, 2999, 4));
}

TEST_F(Meter, ScreensRequests) {
  // Bytes 1 and 2 of a request are the address: 0x03E7 is 999, register 1000, and 0x03EA is 1002,
  // register 1003, which the file does not define.
  struct Case {
    std::vector<uint8_t> pdu;
    uint8_t code;
  } cases[] = {
      {{3, 0x03, 0xE7, 0, 3}, 0},  // holding 1000-1002
      {{3, 0x03, 0xE7, 0, 4}, 2},  // runs into a hole
      {{4, 0, 0, 0, 1}, 0},        // input 1
      {{4, 0, 1, 0, 1}, 2},
      {{1, 0, 9, 0, 1}, 0},          // coil 10
      {{2, 0, 2, 0, 1}, 0},          // discrete 3
      {{3, 0x03, 0xE7, 0, 0}, 3},    // no registers
      {{3, 0x03, 0xE7, 0, 126}, 3},  // more than a read may ask
      {{3, 0x03, 0xE7}, 3},          // cut short
      {{5, 0, 9, 0xFF, 0}, 0},
      {{5, 0, 9, 0x12, 0x34}, 3},  // a coil is on or off
      {{6, 0x03, 0xE9, 0, 1}, 0},
      {{6, 0x03, 0xEA, 0, 1}, 2},
      {{16, 0x03, 0xE9, 0, 1, 2, 0, 5}, 0},
      {{16, 0x03, 0xE9, 0, 1, 3, 0, 5, 0}, 3},  // byte count does not fit
      {{15, 0, 9, 0, 1, 1, 1}, 0},
      {{20, 6, 6, 0, 1, 0, 0, 0, 1}, 1},  // file record: not served
      {{100, 0}, 1},
      {{}, 3},
  };
  // The empty request has no function code to print, so 0 stands in for it.
  for (const auto& c : cases) EXPECT_EQ(Screen(c.pdu), c.code) << int(c.pdu.empty() ? 0 : c.pdu[0]);
}

TEST_F(Meter, ClockWriteSetsTheRunningClock) {
  using SimMeter::kHoldingRegisters;
  // Before any write the meter shows the host's time: 2024-03-21 14:30:30.250.
  ASSERT_EQ(Screen({3, 0x14, 0x8B, 0, 4}), 0);
  // The year is kept as two digits.
  EXPECT_EQ(model.Word(kHoldingRegisters, 5259), 24);
  // Month in the high byte, day in the low one: 3 and 21.
  EXPECT_EQ(model.Word(kHoldingRegisters, 5260), 0x0315);
  // Hour and minute share a word the same way: 14 and 30.
  EXPECT_EQ(model.Word(kHoldingRegisters, 5261), 0x0E1E);
  // Milliseconds within the minute: 30 s and 250 ms give 30250.
  EXPECT_EQ(model.Word(kHoldingRegisters, 5262), 30250);
  // Set it to 2025-01-02 03:04:05: 1003, 0xFFFF, Y, M, D, h, m, s, 0 at register 5250.
  Write({16, 0x14, 0x81, 0, 9, 18, 0x03, 0xEB, 0xFF, 0xFF, 0x07, 0xE9,
         0,  1,    0,    2, 0, 3,  0,    4,    0,    5,    0,    0});
  // This is 2025-01-02 03:04:05 UTC. FixedNow stands still, so no time passes between the write
  // and this check.
  EXPECT_EQ(model.ClockSeconds(), 1735787045);
  // Screens the read again, as a client's next request would, before looking at the clock
  // registers.
  ASSERT_EQ(Screen({3, 0x14, 0x8B, 0, 4}), 0);
  EXPECT_EQ(model.Word(kHoldingRegisters, 5259), 25);
  EXPECT_EQ(model.Word(kHoldingRegisters, 5260), 0x0102);
  EXPECT_EQ(model.Word(kHoldingRegisters, 5261), 0x0304);
  EXPECT_EQ(model.Word(kHoldingRegisters, 5262), 5000);  // set on the whole second
}

TEST_F(Meter, ResetCheckShowsWhetherThePasswordWasRight) {
  using SimMeter::kHoldingRegisters;
  // Address 0x14B3 is 5299, the reset register 5300. 0x1235 is 4661, one more than the password,
  // so the check register stays 0.
  Write({16, 0x14, 0xB3, 0, 1, 2, 0x12, 0x35});  // wrong password
  EXPECT_EQ(model.Word(kHoldingRegisters, 5309), 0);
  Write({16, 0x14, 0xB3, 0, 1, 2, 0x12, 0x34});  // 4660
  // The right password puts the file's "value 1" into check register 5310.
  EXPECT_EQ(model.Word(kHoldingRegisters, 5309), 1);
}

TEST(MeterFile, RefusesWhatItDoesNotUnderstand) {
  // Reasons are compared whole. Line numbers count blank lines too. The clash cases show how far
  // an entry reaches: clock-write 10 takes nine registers, 10 to 18, and clock-iec 10 takes four,
  // 10 to 13, which is also why clock-iec 65534 does not fit below 65536.
  struct Case {
    const char* text;
    const char* reason;
  } cases[] = {
      {"holding 0 u16 1\n", "f:1: holding needs: holding REG TYPE VALUE"},
      {"\nholding 1 u16 65536\n", "f:2: value out of range for u16: 65536"},
      {"holding 1 s16 -32769\n", "f:1: value out of range for s16: -32769"},
      {"coil 1 u16 1\n", "f:1: type 'u16' does not fit coil"},
      {"holding 1 bit 1\n", "f:1: type 'bit' does not fit holding"},
      {"holding 65536 u32 1\n", "f:1: u32 needs two registers"},
      {"holding 1 float32 x\n", "f:1: not a number: x"},
      {"register 1 u16 1\n", "f:1: unknown word 'register'"},
      {"holding 1 u8 1\n", "f:1: unknown type 'u8'"},
      {"holding 1 u16x0 1\n", "f:1: bad block size in u16x0"},
      {"clock-write\n", "f:1: clock-write needs a register number"},
      {"clock-iec 65534\n", "f:1: clock-iec needs a register number"},
      {"reset 1 check 2 value 1\n", "f:1: reset needs: reset REG check REG value N password N"},
      // A register is defined once: a second definition would silently replace the first.
      {"holding 7 u16 1\n\nholding 7 u16 2\n",
       "f:3: holding register 7 is already defined (line 1)"},
      {"holding 7 float32 1.5\nholding 8 u16 2\n",
       "f:2: holding register 8 is already defined (line 1)"},  // the float's low word
      {"holding 9 u16x4 0\nholding 8 u32 1\n",
       "f:2: holding register 9 is already defined (line 1)"},
      {"coil 3 bit 1\ncoil 3 bit 0\n", "f:2: coil 3 is already defined (line 1)"},
      {"discrete 3 bit 1\ndiscrete 3 bit 0\n", "f:2: discrete input 3 is already defined (line 1)"},
      {"input 2 s32 1\ninput 3 u16 0\n", "f:2: input register 3 is already defined (line 1)"},
      {"clock-write 10\nholding 18 u16 1\n",
       "f:2: holding register 18 is already defined (line 1)"},
      {"holding 13 u16 1\nclock-iec 10\n", "f:2: holding register 13 is already defined (line 1)"},
      {"reset 5 check 5 value 1 password 1\n",
       "f:1: holding register 5 is already defined (line 1)"},
  };
  for (const auto& c : cases) {
    // A new model for each case, so no definition of an earlier one can clash.
    MeterModel model;
    std::string reason;
    EXPECT_FALSE(model.Parse(c.text, "f", reason)) << c.text;
    EXPECT_EQ(reason, c.reason);
  }
}

// The tables are apart: one register number in each of them is four registers.
TEST(MeterFile, TakesOneRegisterNumberInEveryTable) {
  MeterModel model;
  std::string reason;
  ASSERT_TRUE(
      model.Parse("holding 5 u16 1\ninput 5 u16 2\ncoil 5 bit 1\ndiscrete 5 bit 0\n", "f", reason))
      << reason;
  EXPECT_EQ(model.Word(SimMeter::kHoldingRegisters, 4), 1);
  EXPECT_EQ(model.Word(SimMeter::kInputRegisters, 4), 2);
  // The bit is 0, so its value alone would say little; Defined shows that the entry was taken.
  EXPECT_TRUE(model.Defined(SimMeter::kDiscreteInputs, 4, 1));
}

}  // namespace
