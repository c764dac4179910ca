/*
 * Checks the conversion between raw register values and statement values, by range, by divisor,
 * multiplier and offset, or by both. The constants come from the entry or, when a handle is set,
 * from another register through the reader passed in.
 */
#include "xlvyr/translators/scaling.h"

#include <gtest/gtest.h>

#include <map>

#include "xl/program_translator.h"

namespace XLVYR {
namespace {

struct Case {
  const char* name;
  bool range;
  bool multiplier;
  double modbusMin, modbusMax, vyrMin, vyrMax;
  double scale, mult, offset;
  bool write;
  double in;
  double out;
};

TEST(ScalingTest, ReadAndWriteVectors) {
  // Reading takes the offset off first: (10 - 4) * 3 / 2 = 9. Writing with both scalings undoes
  // the divisor before the range: 5 * 10 = 50 of 0-100 becomes 500 of 0-1000, while 15 * 10 = 150
  // is held at 100 and becomes 1000.
  const Case cases[] = {
      {"range clamps above", true, false, 0, 1000, 0, 100, 1, 1, 0, false, 1500, 100},
      {"range inside", true, false, 0, 1000, 0, 100, 1, 1, 0, false, 250, 25},
      {"range clamps below", true, false, 100, 1000, 10, 100, 1, 1, 0, false, 50, 10},
      {"divisor", false, true, 0, 0, 0, 0, 10, 1, 0, false, 1234, 123.4},
      {"offset and multiplier", false, true, 0, 0, 0, 0, 2, 3, 4, false, 10, 9},
      {"divisor written", false, true, 0, 0, 0, 0, 10, 1, 0, true, 123.4, 1234},
      {"both written", true, true, 0, 1000, 0, 100, 10, 1, 0, true, 5, 500},
      {"both written clamped", true, true, 0, 1000, 0, 100, 10, 1, 0, true, 15, 1000},
      {"no scaling", false, false, 0, 0, 0, 0, 1, 1, 0, false, 7, 7},
  };
  for (const Case& c : cases) {
    TranslationInfo e;
    e.HasRangeScaling = c.range;
    e.HasMultiplierScaling = c.multiplier;
    e.ModbusMin = c.modbusMin;
    e.ModbusMax = c.modbusMax;
    e.VYRMin = c.vyrMin;
    e.VYRMax = c.vyrMax;
    e.Scale = c.scale;
    e.Multiplier = c.mult;
    e.Offset = c.offset;
    // Throws when called, so a case passes only if its constants are taken from the entry without
    // a register lookup.
    const ReferenceReader none = [](uint32_t) -> double { throw 0; };
    const double v = c.write ? ScaleForWrite(e, c.in, none) : ScaleForRead(e, c.in, none);
    EXPECT_NEAR(v, c.out, 1e-9) << c.name;
  }
}

TEST(ScalingTest, ConstantsFromRegistersAndErrors) {
  const std::map<uint32_t, double> registers = {{1, 2.5}, {2, 0}, {3, 7}};
  const ReferenceReader read = [&](uint32_t h) { return registers.at(h); };
  TranslationInfo e;
  e.HasMultiplierScaling = true;
  // Register 1 holds 2.5, so 10 / 2.5 = 4.
  e.ScaleHandle = 1;
  EXPECT_DOUBLE_EQ(ScaleForRead(e, 10, read), 4);

  auto code3 = [&](const TranslationInfo& entry, bool write, const std::string& text) {
    try {
      write ? ScaleForWrite(entry, 1, read) : ScaleForRead(entry, 1, read);
      ADD_FAILURE() << text;
    } catch (const MappedVYRException& x) {
      EXPECT_EQ(x.Code(), 3u);
      EXPECT_EQ(x.Text().Str(), text);
    }
  };
  e.ScaleHandle = 2;
  code3(e, false, "Divisor constant cannot be zero");
  // Handle 0 means the constant in the entry counts again. That leaves the multiplier, read as 0
  // from register 2, as the only fault; a write divides by it.
  e.ScaleHandle = 0;
  e.MultiplierHandle = 2;
  code3(e, true, "Multiplier attribute can not be zero for writing requests.");
  TranslationInfo r;
  r.HasRangeScaling = true;
  r.ModbusMax = 10;
  // Register 3 holds 7, the same as VYRMax, so the range has no width in either direction.
  r.VYRMinHandle = 3;
  r.VYRMax = 7;
  code3(r, false, "Min and max scaling constants cannot be equal");
  code3(r, true, "Min and max scaling constants cannot be equal");
}

}  // namespace
}  // namespace XLVYR
