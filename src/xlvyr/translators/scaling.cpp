/*
 * Converts one value per call between a register's raw number and the object's number, in double
 * precision and without rounding. Reading applies the range first and the multiplier second;
 * writing undoes them in the opposite order, so a change to one direction needs its counterpart in
 * the other. Constants are resolved anew in each call, and an exception from the reference reader
 * passes through to the caller.
 */
#include "xlvyr/translators/scaling.h"

#include "xl/program_translator.h"

namespace XLVYR {

namespace {

double Constant(double value, uint32_t handle, const ReferenceReader& reference) {
  return handle != 0 ? reference(handle) : value;
}

struct Range {
  double modbusMin, modbusMax, vyrMin, vyrMax;
};

Range ReadRange(const TranslationInfo& e, const ReferenceReader& reference) {
  Range r{Constant(e.ModbusMin, e.ModbusMinHandle, reference),
          Constant(e.ModbusMax, e.ModbusMaxHandle, reference),
          Constant(e.VYRMin, e.VYRMinHandle, reference),
          Constant(e.VYRMax, e.VYRMaxHandle, reference)};
  // Reading divides by the Modbus span and writing by the object span; equal ends of either are
  // refused in both directions.
  if (r.vyrMin == r.vyrMax || r.modbusMin == r.modbusMax) {
    throw MappedVYRException(3, "Min and max scaling constants cannot be equal");
  }
  return r;
}

}  // namespace

double ScaleForRead(const TranslationInfo& e, double raw, const ReferenceReader& reference) {
  double v = raw;
  if (e.HasRangeScaling) {
    const Range r = ReadRange(e, reference);
    // Modbus 0-1000 onto 0-100 turns raw 250 into 25; raw 1200 is held at 1000 and gives 100.
    const double m = raw < r.modbusMin ? r.modbusMin : raw > r.modbusMax ? r.modbusMax : raw;
    v = r.vyrMin + (m - r.modbusMin) * (r.vyrMax - r.vyrMin) / (r.modbusMax - r.modbusMin);
  }
  if (e.HasMultiplierScaling) {
    const double scale = Constant(e.Scale, e.ScaleHandle, reference);
    if (scale == 0.0) throw MappedVYRException(3, "Divisor constant cannot be zero");
    const double multiplier = Constant(e.Multiplier, e.MultiplierHandle, reference);
    const double offset = Constant(e.Offset, e.OffsetHandle, reference);
    // Continuing that example with offset 5, multiplier 2 and scale 4: (25 - 5) * 2 / 4 = 10.
    v = (v - offset) * multiplier / scale;
  }
  return v;
}

double ScaleForWrite(const TranslationInfo& e, double value, const ReferenceReader& reference) {
  double r = value;
  if (e.HasMultiplierScaling) {
    const double multiplier = Constant(e.Multiplier, e.MultiplierHandle, reference);
    if (multiplier == 0.0) {
      throw MappedVYRException(3, "Multiplier attribute can not be zero for writing requests.");
    }
    const double scale = Constant(e.Scale, e.ScaleHandle, reference);
    const double offset = Constant(e.Offset, e.OffsetHandle, reference);
    // The read example backwards: 5 + 4 * 10 / 2 = 25, which the range step then maps to raw 250.
    r = offset + scale * value / multiplier;
  }
  if (e.HasRangeScaling) {
    const Range g = ReadRange(e, reference);
    // An object value outside the range is written as its nearest end, not refused.
    const double t = r < g.vyrMin ? g.vyrMin : r > g.vyrMax ? g.vyrMax : r;
    r = g.modbusMin + (t - g.vyrMin) * (g.modbusMax - g.modbusMin) / (g.vyrMax - g.vyrMin);
  }
  return r;
}

bool HasScalingConstants(const TranslationInfo& e) {
  // The map file reader sets the two flags whenever one of their attributes is present.
  return e.HasMultiplierScaling || e.HasRangeScaling;
}

}  // namespace XLVYR
