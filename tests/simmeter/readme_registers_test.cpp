// The README's example register file is one that the simulated meter takes, with the registers
// it says.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "../readme_block.h"
#include "meter_model.h"

namespace SimMeter {
namespace {

TEST(Readme, ExampleRegisterFileDefinesWhatItSays) {
  const std::string file = readme::BlockBelow("## The simulated meter");
  ASSERT_FALSE(file.empty()) << "the README holds no example register file";
  MeterModel model;
  std::string reason;
  ASSERT_TRUE(model.Parse(file, "README", reason)) << reason;
  float f = 230.5f;
  uint32_t bits = 0;
  std::memcpy(&bits, &f, sizeof bits);
  // Register numbers are one-based: register 3001 is address 3000.
  EXPECT_EQ(bits >> 16, model.Word(kHoldingRegisters, 3000));
  EXPECT_EQ(bits & 0xFFFF, model.Word(kHoldingRegisters, 3001));
  EXPECT_EQ(8760, model.Word(kHoldingRegisters, 3206));
  EXPECT_EQ(static_cast<uint16_t>(-35), model.Word(kInputRegisters, 0));
  EXPECT_EQ(1, model.Word(kDiscreteInputs, 0));
  EXPECT_TRUE(model.Defined(kCoils, 0, 1));
  for (uint16_t a = 500; a < 504; ++a) EXPECT_EQ(0x2020, model.Word(kHoldingRegisters, a));
  EXPECT_FALSE(model.Defined(kHoldingRegisters, 504, 1));
  EXPECT_TRUE(model.Defined(kHoldingRegisters, 5249, 9));
  EXPECT_TRUE(model.Defined(kHoldingRegisters, 5259, 4));
  EXPECT_TRUE(model.Defined(kHoldingRegisters, 6099, 1));
  EXPECT_TRUE(model.Defined(kHoldingRegisters, 6109, 1));
}

}  // namespace
}  // namespace SimMeter
