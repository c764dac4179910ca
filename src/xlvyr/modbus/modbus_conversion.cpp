// Decode and Encode of the Modbus formatter: register words to numbers and texts and back.
#include <cfloat>
#include <cmath>
#include <cstring>

#include "platform/timezone.h"
#include "tools/clock.h"
#include "tools/format.h"
#include "tools/zrxmsg.h"
#include "xlvyr/modbus/modbus_formatter.h"

namespace XLVYR {

namespace {

// Texts are read and written from at most this many registers.
constexpr uint32_t kMaxTextRegisters = 125;

// Rounds toward minus infinity where C++ division rounds toward zero: -1 by 86400 gives -1, not 0.
// Times before 1970 and months below 1 depend on this. The divisor must not be zero.
int64_t FloorDiv(int64_t a, int64_t b) {
  return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0);
}

// Calendar fields read as UTC; fields out of range carry into the larger ones. Every field that
// the registers can hold gives a time (64-bit seconds), so no date reads as the failure value.
int64_t UtcSeconds(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute,
                   int64_t second) {
  // Month 14 of 2023 gives m0 = 13, hence year 2024 and month 2. Month 0 gives m0 = -1, hence
  // month 12 of the year before.
  const int64_t m0 = month - 1;
  const int64_t y = year + FloorDiv(m0, 12);
  const int64_t m = m0 - FloorDiv(m0, 12) * 12 + 1;
  // The day is added as a plain count from the first of the month, so day 0 is the last day of the
  // previous month and day 32 runs into the next.
  const int64_t days = Platform::DaysFromCivil(y, m, 1) + day - 1;
  return days * 86400 + hour * 3600 + minute * 60 + second;
}

struct UtcFields {
  int64_t year, month, day, hour, minute, second;
};

// The reverse of UtcSeconds for times on either side of 1970. For t = -1 the day is -1 and the
// rest 86399, which is 23:59:59 on 31 December 1969.
UtcFields BreakDownUtc(int64_t t) {
  UtcFields f{};
  const int64_t days = FloorDiv(t, 86400);
  const int64_t rest = t - days * 86400;
  Platform::CivilFromDays(days, f.year, f.month, f.day);
  f.hour = rest / 3600;
  f.minute = rest / 60 % 60;
  f.second = rest % 60;
  return f;
}

// The host zone's offset of local standard time in seconds (UTC = local + offset); 0 when the
// zone cannot be read. With daylightAlone, while the host is in daylight time now, the zone's
// bias alone.
int64_t ZoneBiasSeconds(bool daylightAlone) {
  // The zone's biases are in minutes and count from local time to UTC, so a zone one hour ahead of
  // UTC has bias -60 and gives -3600.
  const auto tz = Platform::HostTimeZone();
  if (!tz) return 0;
  if (daylightAlone && Platform::ZoneSeasonAt(*tz, static_cast<int64_t>(NowUnixSeconds())) ==
                           Platform::kTimeZoneIdDaylight) {
    return int64_t{tz->bias} * 60;
  }
  // Differs from the daylight result above only in a zone whose standardBias is not zero.
  return (int64_t{tz->bias} + tz->standardBias) * 60;
}

bool IsLocal(int32_t format) {
  return format == MBF_DateTime4_LOCAL || format == MBF_DateTime3_LOCAL ||
         format == MBF_DateTime_YMDhms_LOCAL;
}

// 0x1234 becomes 0x3412. The shift is done in int, and the cast drops the bits above 16.
uint16_t Swap(uint16_t w) {
  return static_cast<uint16_t>((w << 8) | (w >> 8));
}

uint32_t Join(uint16_t high, uint16_t low) {
  return (uint32_t{high} << 16) | low;
}

float FloatFromBits(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// The first argument is the most significant word; callers choose the register order by the order
// in which they pass the words.
double DoubleFromWords(uint16_t a, uint16_t b, uint16_t c, uint16_t d) {
  const uint64_t bits = (uint64_t{a} << 48) | (uint64_t{b} << 32) | (uint64_t{c} << 16) | d;
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

// A range test, so the codes from MBF_ASCII to MBF_U16_12_ARRAY must stay consecutive and hold
// nothing but texts.
bool IsText(int32_t format) {
  return format >= MBF_ASCII && format <= MBF_U16_12_ARRAY;
}

// Formats whose bytes lie high byte first in each register.
bool HighByteFirst(int32_t format) {
  return format == MBF_ASCII || format == MBF_U16_12_ARRAY;
}

// Decides between the two outcomes of Decode without a value: a code refused here makes it return
// false, while an accepted one returns true with valid cleared if the words are unusable.
bool Decodable(int32_t format) {
  if (format < 0 || format > MBF_F64_12_78) return false;
  switch (format) {
    case MBF_U32_1234:
    case MBF_S32_1234:
    case 37:
    case 39:
    case 42:
      return false;
    default:
      return true;
  }
}

// The two 1234 formats can be written but not read. Codes from MBF_S16_1_15 to MBF_PackedBCD can
// be read but not written, so a format numbered between them is refused here.
bool Encodable(int32_t format) {
  if (!Decodable(format) && format != MBF_U32_1234 && format != MBF_S32_1234) return false;
  return format < MBF_S16_1_15 || format > MBF_PackedBCD;
}

// The number's integer part as a double: truncated toward zero, except that a value within a
// few units in its last place of an integer is that integer (a scaled 0.29 x 100 is
// 28.999999999999996, one unit below 29, and writes 29). A relative tolerance would round real
// fractions of large numbers (4294967295.9 would become 2^32).
double WholePart(double x) {
  if (std::isnan(x)) return 0.0;
  const double nearest = std::round(x);
  // Integers and infinities leave here unchanged; the callers saturate what does not fit their
  // type.
  if (!std::isfinite(x) || nearest == x) return nearest;
  // The spacing of doubles at this size sets the tolerance. Near 29 it is about 3.6e-15, so
  // 28.999999999999996 snaps to 29; near 4294967295.9 it is about 4.8e-7, far below the distance
  // of 0.1, so the fraction is cut off.
  const double ulp = std::nextafter(std::fabs(x), HUGE_VAL) - std::fabs(x);
  return std::fabs(x - nearest) <= 4 * ulp ? nearest : std::trunc(x);
}

// The integer of the number, saturated at the signed 64-bit range.
int64_t WholeNumber(double x) {
  const double whole = WholePart(x);
  // The constant rounds to 2^63 as a double, so 2^63 itself is caught here; converting it to
  // int64_t would be undefined.
  if (whole >= 9223372036854775807.0) return INT64_MAX;
  if (whole <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(whole);
}

// The 64-bit pattern of the integer for the unsigned 64-bit formats: non-negative numbers cover
// 0 to 2^64 - 1 (saturated there), negative ones are written in two's complement.
uint64_t WholeUnsigned(double x) {
  const double whole = WholePart(x);
  // -1 becomes 0xFFFFFFFFFFFFFFFF. A value such as -0.5 has whole part zero and does not come this
  // way.
  if (whole < 0) return static_cast<uint64_t>(WholeNumber(x));
  if (whole >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<uint64_t>(whole);
}

// The single that IEEE rounding to nearest gives: beyond FLT_MAX but below the half-way point
// to the next power of two the result is FLT_MAX, not infinity.
float ToFloat(double x) {
  constexpr double kOverflow = 0x1.ffffffp127;  // FLT_MAX plus half its unit in the last place
  // Converting a finite double beyond the range of float is undefined in C++, so these cases are
  // settled by hand. NaN and infinity take the plain cast.
  if (std::isfinite(x) && std::fabs(x) > FLT_MAX) {
    if (std::fabs(x) >= kOverflow) return x > 0 ? HUGE_VALF : -HUGE_VALF;
    return x > 0 ? FLT_MAX : -FLT_MAX;
  }
  return static_cast<float>(x);
}

// Keeps the low 16 bits, so -1 gives 0xFFFF and 70000 gives 4464.
uint16_t Low16(int64_t v) {
  return static_cast<uint16_t>(static_cast<uint64_t>(v));
}

[[noreturn]] void WriteSizeError(uint32_t count, int32_t format, uint32_t needed) {
  throw ZRXmsg(ZRString("Modbus write of ") + ULongToString(count) +
               " registers does not fit format " + DescribeFormat(format) + " (" +
               ULongToString(needed) + " registers)");
}

// Packs two bytes into each register and returns the registers used, which may be fewer than
// count; the rest keep the zeros that Encode put there. An odd length, or more text than fits,
// throws before anything is packed.
uint32_t EncodeText(const ModbusRequestDescriptor& source, uint16_t* out, uint32_t count) {
  const uint32_t length = source.text.Length();
  if (length % 2 != 0) {
    throw ZRXmsg(ZRString("Multiple register write request contains odd number of bytes: ") +
                 ULongToString(length));
  }
  if (length > kMaxTextRegisters * 2) {
    throw ZRXmsg("Multiple register write request exceeds maximum number of registers allowed");
  }
  if (length == 0) return 0;
  const uint32_t registers = length / 2;
  if (registers > count) WriteSizeError(count, source.format, registers);
  // Read as unsigned bytes, since a signed char of 0x80 or more would extend its sign over the
  // other half of the register.
  const auto* bytes = reinterpret_cast<const uint8_t*>(source.text.Data());
  const bool highFirst = HighByteFirst(source.format);
  for (uint32_t i = 0; i < registers; ++i) {
    const uint16_t first = bytes[2 * i], second = bytes[2 * i + 1];
    // "AB" becomes 0x4142 with the high byte first and 0x4241 otherwise.
    out[i] = highFirst ? static_cast<uint16_t>((first << 8) | second)
                       : static_cast<uint16_t>((second << 8) | first);
  }
  return registers;
}

// False when the time does not fit the layout's fields.
bool EncodeDateTime(int32_t format, double number, uint16_t* out) {
  // Far beyond any year that the registers hold; keeps the arithmetic below in range.
  if (!(std::fabs(number) < 1.0e13)) return false;
  // NaN fails the comparison above too, so a finite number arrives here.
  const int64_t whole = WholeNumber(number);
  int64_t t = whole;
  // Decode adds the zone offset to reach UTC; subtracting it here turns UTC back into local time
  // before the fields are split.
  if (IsLocal(format)) t -= ZoneBiasSeconds(false);
  const UtcFields f = BreakDownUtc(t);
  if (format == MBF_DateTime_YMDhms_UTC || format == MBF_DateTime_YMDhms_LOCAL) {
    // This layout gives the year a whole signed register, unlike the byte that the other layouts
    // count from 1900.
    if (f.year < INT16_MIN || f.year > INT16_MAX) return false;
    const int64_t fields[6] = {f.year, f.month, f.day, f.hour, f.minute, f.second};
    for (int i = 0; i < 6; ++i) out[i] = Low16(fields[i]);
    return true;
  }
  // The year has one byte, which covers 1900 to 2155; 2024 is stored as 124.
  const int64_t years = f.year - 1900;
  if (years < 0 || years > 255) return false;
  out[0] = static_cast<uint16_t>((f.month << 8) | f.day);
  out[1] = static_cast<uint16_t>((years << 8) | f.hour);
  out[2] = static_cast<uint16_t>((f.minute << 8) | f.second);
  if (format == MBF_DateTime4_UTC || format == MBF_DateTime4_LOCAL) {
    // The milliseconds beyond the seconds written (a snapped value's few units are 0 ms).
    const double fraction = number - static_cast<double>(whole);
    // The fraction has the sign of the number. For -0.5 the whole part is 0 and the milliseconds
    // are -500, stored in two's complement; Decode reads them as signed and gets -0.5 again.
    out[3] = Low16(static_cast<int64_t>(std::trunc(fraction * 1000.0)) % 1000);
  }
  return true;
}

}  // namespace

// Turns the configured not-available number into the bits that registers are compared with. -1
// gives 0xFFFFFFFF, a number past 32 bits keeps its low 32, and NaN or a size of 9e18 or more
// gives 0. Fractions are cut off.
uint32_t Pattern32(double value) {
  if (!(value >= 0.0 && value < 4294967296.0)) {
    if (!(std::fabs(value) < 9.0e18)) return 0;
    return static_cast<uint32_t>(static_cast<int64_t>(value));
  }
  return static_cast<uint32_t>(value);
}

// Returns false for a format that it does not decode and leaves rec alone then. Otherwise it
// returns true, and rec.valid tells whether a value was found, so callers must look at both.
bool ModbusFormatter::Decode(const uint16_t* w, uint32_t count, ModbusDecodeRecord& rec) const {
  const int32_t format = rec.format;
  if (!Decodable(format)) return false;
  rec.valid = false;
  // The qualified call bypasses overrides in derived formatters: the count has to fit the cases
  // below.
  const uint16_t fixed = ModbusFormatter::RegisterCount(format);
  const bool variable = IsText(format) || format == MBF_BCD || format == MBF_PackedBCD;
  // Words that did not arrive are never read: too few registers hold no usable value.
  if (!w || (!variable && count < fixed)) return true;

  const uint32_t na32 = Pattern32(rec.notAvailableValue);
  // 16-bit formats compare with the low half of the pattern, so 0xFFFFFFFF is 0xFFFF for them.
  const uint16_t na16 = static_cast<uint16_t>(na32);
  const bool check = rec.notAvailableCheck;
  const uint16_t mask16 = static_cast<uint16_t>(rec.mask);
  // Returning number(...) completes a record in one step; a plain return true leaves it without a
  // value.
  auto number = [&rec](double v) {
    rec.valid = true;
    rec.kind = 0;
    rec.number = v;
    return true;
  };
  auto is16 = [&](uint16_t v) { return check && v == na16; };
  auto is32 = [&](uint32_t v) { return check && v == na32; };
  auto allAre = [&](uint32_t n) {
    if (!check) return false;
    for (uint32_t i = 0; i < n; ++i) {
      if (w[i] != na16) return false;
    }
    return true;
  };

  switch (format) {
    case MBF_U16_21:
    case MBF_MaskedBool:
    case MBF_InvertedMaskedBool:
    case MBF_S16_21:
    case MBF_U16_12:
    case MBF_S16_12: {
      const bool swapped = format == MBF_U16_12 || format == MBF_S16_12;
      // The swap comes before the mask, so the mask and the not-available value refer to the bytes
      // in their final order. For 0x1234 in a swapped format with mask 0x00FF, the result is 0x12.
      const uint16_t v = static_cast<uint16_t>((swapped ? Swap(w[0]) : w[0]) & mask16);
      if (is16(v)) return true;
      const bool isSigned = format == MBF_S16_21 || format == MBF_S16_12;
      return number(isSigned ? static_cast<double>(static_cast<int16_t>(v))
                             : static_cast<double>(v));
    }
    case MBF_S16_1_15: {
      const uint16_t m = w[0] & mask16;
      if (is16(m)) return true;
      // Sign and magnitude, not two's complement: 0x8005 is -5.
      const double magnitude = m & 0x7FFF;
      return number((m & 0x8000) ? -magnitude : magnitude);
    }
    case MBF_U32_4321:
    case MBF_S32_4321:
    case MBF_U32_2143:
    case MBF_S32_2143: {
      const bool swapped = format == MBF_U32_2143 || format == MBF_S32_2143;
      // The mask covers the joined value, so its upper half acts on the more significant register
      // whichever comes first. A mask that clears bit 31 makes signed results non-negative.
      const uint32_t v = (swapped ? Join(w[1], w[0]) : Join(w[0], w[1])) & rec.mask;
      if (is32(v)) return true;
      const bool isSigned = format == MBF_S32_4321 || format == MBF_S32_2143;
      return number(isSigned ? static_cast<double>(static_cast<int32_t>(v))
                             : static_cast<double>(v));
    }
    case MBF_U32_M10k_4321:
    case MBF_U32_M10k_2143: {
      const bool swapped = format == MBF_U32_M10k_2143;
      // The high word counts ten-thousands: 12 and 3456 give 123456. Even two words of 65535 give
      // 655415535, which fits 32 bits.
      const uint32_t v = uint32_t{swapped ? w[1] : w[0]} * 10000 + (swapped ? w[0] : w[1]);
      if (is32(v)) return true;
      return number(v);
    }
    case MBF_S32_M10k_4321:
    case MBF_S32_M10k_2143: {
      const bool swapped = format == MBF_S32_M10k_2143;
      // Each word has its own sign, so -12345 arrives as -1 and -2345.
      const int32_t high = static_cast<int16_t>(swapped ? w[1] : w[0]);
      const int32_t low = static_cast<int16_t>(swapped ? w[0] : w[1]);
      const int32_t v = high * 10000 + low;
      if (is32(static_cast<uint32_t>(v))) return true;
      return number(v);
    }
    case MBF_F32_4321:
    case MBF_F32_2143: {
      const uint32_t bits = format == MBF_F32_2143 ? Join(w[1], w[0]) : Join(w[0], w[1]);
      // Compared as bits before the conversion, so a not-available pattern that is itself a NaN or
      // an ordinary float is recognised.
      if (is32(bits)) return true;
      const float f = FloatFromBits(bits);
      if (std::isnan(f)) return true;
      return number(f);
    }
    case MBF_U64_M10k_21_87:
    case MBF_U48_M10k_21_65: {
      const uint32_t n = format == MBF_U64_M10k_21_87 ? 4 : 3;
      uint64_t v = 0;
      // The first register is the least significant, so the loop runs from the last one down:
      // 3456, 12, 0 gives 123456.
      for (uint32_t i = n; i-- > 0;) v = v * 10000 + w[i];
      // Four words of 9999 make 9999999999999999, one above the limit, and read as no value.
      const uint64_t limit = n == 4 ? 9999999999999998ULL : 9999999999999ULL;
      if (v > limit) return true;
      return number(static_cast<double>(v));
    }
    case MBF_S64_M10k_21_87:
    case MBF_S48_M10k_21_65: {
      const uint32_t n = format == MBF_S64_M10k_21_87 ? 4 : 3;
      int64_t v = 0;
      for (uint32_t i = n; i-- > 0;) v = v * 10000 + static_cast<int16_t>(w[i]);
      const int64_t limit = n == 4 ? 9999999999999998LL : 9999999999999LL;
      // The limit applies to both signs, so four words of -9999 are refused as well.
      if (v > limit || v < -limit) return true;
      return number(static_cast<double>(v));
    }
    case MBF_U64_87_21:
    case MBF_S64_87_21:
    case MBF_U64_21_87:
    case MBF_S64_21_87: {
      const bool reversed = format == MBF_U64_21_87 || format == MBF_S64_21_87;
      const uint32_t high = reversed ? Join(w[3], w[2]) : Join(w[0], w[1]);
      const uint32_t low = reversed ? Join(w[1], w[0]) : Join(w[2], w[3]);
      if (format == MBF_U64_87_21 || format == MBF_U64_21_87) {
        // A double holds integers exactly up to 2^53; larger counters are rounded to the nearest
        // one it can hold.
        return number(static_cast<double>((uint64_t{high} << 32) | low));
      }
      // The high half carries the sign and the low half stays unsigned: 0xFFFFFFFF and 0xFFFFFFFE
      // give -4294967296 + 4294967294 = -2.
      return number(static_cast<double>(int64_t{static_cast<int32_t>(high)} * 4294967296LL + low));
    }
    case MBF_PF_Nexus: {
      const uint16_t p = w[0] & mask16;
      // The register runs through four bands of 1000: 500 gives -0.5, 1500 gives 0.5, 2500 gives
      // -0.5 and 3500 gives 0.5. Both 1000 and 3000 give 1, and 4000 or more is no value.
      if (p < 1000) return number(-p / 1000.0);
      if (p < 3000) return number((2000 - p) / 1000.0);
      if (p < 4000) return number((4000 - p) / 1000.0);
      return true;
    }
    case MBF_BCD:
    case MBF_PackedBCD: {
      // Digits are gathered across all registers, most significant first. 0x0102 is 12 with one
      // digit in each byte, while 0x1234 is 1234 when packed. No registers at all give 0.
      double v = 0.0;
      for (uint32_t i = 0; i < count; ++i) {
        if (format == MBF_BCD) {
          v = v * 10 + ((w[i] >> 8) & 0xF);
          v = v * 10 + (w[i] & 0xF);
        } else {
          for (int shift = 12; shift >= 0; shift -= 4) v = v * 10 + ((w[i] >> shift) & 0xF);
        }
      }
      return number(v);
    }
    case MBF_ASCII:
    case MBF_ASCII_Reverse:
    case MBF_U16_21_ARRAY:
    case MBF_U16_12_ARRAY: {
      if (count == 0) return true;
      // Further registers are ignored, which keeps the writes inside the fixed buffer.
      const uint32_t n = count < kMaxTextRegisters ? count : kMaxTextRegisters;
      char bytes[kMaxTextRegisters * 2];
      const bool highFirst = HighByteFirst(format);
      for (uint32_t i = 0; i < n; ++i) {
        const char high = static_cast<char>(w[i] >> 8), low = static_cast<char>(w[i]);
        bytes[2 * i] = highFirst ? high : low;
        bytes[2 * i + 1] = highFirst ? low : high;
      }
      uint32_t first = 0, length = 2 * n;
      // These two masks trim one byte off an end of the whole text instead of masking each
      // register: 0x00FF drops the first byte and 0xFF00 the last, so three registers give five
      // bytes.
      if (rec.mask == 0x00FF) {
        first = 1;
        --length;
      } else if (rec.mask == 0xFF00) {
        --length;
      }
      rec.valid = true;
      rec.kind = 1;
      rec.text = ZRString::FromBytes(length, bytes + first);
      return true;
    }
    case MBF_DateTime3_UTC:
    case MBF_DateTime3_LOCAL:
    case MBF_DateTime4_UTC:
    case MBF_DateTime4_LOCAL: {
      // The three date words alone decide whether the time is missing; a not-available fourth word
      // costs just the milliseconds.
      if (allAre(3)) return true;
      double t = static_cast<double>(UtcSeconds((w[1] >> 8) + 1900, w[0] >> 8, w[0] & 0xFF,
                                                w[1] & 0xFF, w[2] >> 8, w[2] & 0xFF));
      // Uses the offset that depends on the host's present season, unlike the YMDhms formats
      // below.
      if (IsLocal(format)) t += static_cast<double>(ZoneBiasSeconds(true));
      const bool withMilliseconds = format == MBF_DateTime4_UTC || format == MBF_DateTime4_LOCAL;
      // Whole seconds in the millisecond word are dropped: 1250 adds 0.25.
      if (withMilliseconds && !is16(w[3])) t += (static_cast<int16_t>(w[3]) % 1000) / 1000.0;
      return number(t);
    }
    case MBF_DateTime_YMDhms_UTC:
    case MBF_DateTime_YMDhms_LOCAL: {
      if (allAre(6)) return true;
      // Fields are signed here, so a negative month or hour is carried back by UtcSeconds.
      auto s = [&](int i) { return int64_t{static_cast<int16_t>(w[i])}; };
      double t = static_cast<double>(UtcSeconds(s(0), s(1), s(2), s(3), s(4), s(5)));
      if (IsLocal(format)) t += static_cast<double>(ZoneBiasSeconds(false));
      return number(t);
    }
    case MBF_F64_87_21:
      return number(DoubleFromWords(w[0], w[1], w[2], w[3]));
    case MBF_F64_12_78:
      return number(DoubleFromWords(w[3], w[2], w[1], w[0]));
    default:
      return false;
  }
}

// Returns the number of registers written. Zero means a format that cannot be written, an empty
// text or a date that does not fit its layout; a wrong register count throws. Apart from texts,
// count must equal the format's size exactly.
uint32_t ModbusFormatter::Encode(const ModbusRequestDescriptor& source, uint16_t* out,
                                 uint32_t count) const {
  const int32_t format = source.format;
  if (!Encodable(format)) return 0;
  // With no buffer the count becomes zero, so a value or a non-empty text ends in the size error
  // instead of a write through null.
  if (!out) count = 0;
  for (uint32_t i = 0; i < count; ++i) out[i] = 0;
  if (IsText(format)) return EncodeText(source, out, count);

  const uint32_t needed = ModbusFormatter::RegisterCount(format);
  if (needed != count) WriteSizeError(count, format, needed);
  const double x = source.value;
  // Integer formats share this whole number and keep its low bits; a value too large for the
  // register wraps instead of saturating.
  const int64_t n = WholeNumber(x);
  const uint32_t u32 = static_cast<uint32_t>(static_cast<uint64_t>(n));
  const int32_t s32 = static_cast<int32_t>(u32);
  switch (format) {
    case MBF_U16_21:
    case MBF_S16_21:
    case MBF_MaskedBool:
    case MBF_InvertedMaskedBool:
      out[0] = Low16(n);
      break;
    case MBF_U16_12:
    case MBF_S16_12:
      out[0] = Swap(Low16(n));
      break;
    case MBF_U32_4321:
    case MBF_S32_4321:
      out[0] = static_cast<uint16_t>(u32 >> 16);
      out[1] = static_cast<uint16_t>(u32);
      break;
    case MBF_U32_2143:
    case MBF_S32_2143:
      out[0] = static_cast<uint16_t>(u32);
      out[1] = static_cast<uint16_t>(u32 >> 16);
      break;
    case MBF_U32_1234:
    case MBF_S32_1234:
      // Both the words and the bytes within them are reversed: 0x11223344 is written as 0x4433,
      // 0x2211.
      out[0] = static_cast<uint16_t>(((u32 & 0xFF) << 8) | ((u32 >> 8) & 0xFF));
      out[1] = static_cast<uint16_t>((((u32 >> 16) & 0xFF) << 8) | (u32 >> 24));
      break;
    case MBF_U32_M10k_4321:
      out[0] = static_cast<uint16_t>(u32 / 10000);
      out[1] = static_cast<uint16_t>(u32 % 10000);
      break;
    case MBF_U32_M10k_2143:
      out[0] = static_cast<uint16_t>(u32 % 10000);
      out[1] = static_cast<uint16_t>(u32 / 10000);
      break;
    case MBF_S32_M10k_4321:
      // Division rounds toward zero and the remainder keeps the sign, so -12345 becomes -1 and
      // -2345, the form that Decode adds up again.
      out[0] = Low16(s32 / 10000);
      out[1] = Low16(s32 % 10000);
      break;
    case MBF_S32_M10k_2143:
      out[0] = Low16(s32 % 10000);
      out[1] = Low16(s32 / 10000);
      break;
    case MBF_F32_4321:
    case MBF_F32_2143: {
      const float f = ToFloat(x);
      uint32_t bits;
      std::memcpy(&bits, &f, sizeof bits);
      const bool swapped = format == MBF_F32_2143;
      out[0] = static_cast<uint16_t>(swapped ? bits : bits >> 16);
      out[1] = static_cast<uint16_t>(swapped ? bits >> 16 : bits);
      break;
    }
    case MBF_U64_M10k_21_87:
    case MBF_U48_M10k_21_65: {
      const uint64_t u = static_cast<uint64_t>(n);
      // Splits at eight digits: 123456789012 gives h = 1234 and l = 56789012, written as 9012,
      // 5678, 1234. The three-register format puts all of h in its last word; the longer one
      // splits h again.
      const uint64_t h = u / 100000000, l = u % 100000000;
      out[0] = static_cast<uint16_t>(l % 10000);
      out[1] = static_cast<uint16_t>(l / 10000);
      out[2] = static_cast<uint16_t>(format == MBF_U48_M10k_21_65 ? h : h % 10000);
      if (format == MBF_U64_M10k_21_87) out[3] = static_cast<uint16_t>(h / 10000);
      break;
    }
    case MBF_S64_M10k_21_87:
    case MBF_S48_M10k_21_65: {
      const int64_t h = n / 100000000, l = n % 100000000;
      out[0] = Low16(l % 10000);
      out[1] = Low16(l / 10000);
      out[2] = Low16(format == MBF_S48_M10k_21_65 ? h : h % 10000);
      if (format == MBF_S64_M10k_21_87) out[3] = Low16(h / 10000);
      break;
    }
    case MBF_U64_87_21:
    case MBF_S64_87_21:
    case MBF_U64_21_87:
    case MBF_S64_21_87:
    case MBF_F64_87_21:
    case MBF_F64_12_78: {
      // The unsigned formats need their own conversion, since n stops at 2^63 - 1 and 1e19 would
      // be cut down to that.
      uint64_t bits = format == MBF_U64_87_21 || format == MBF_U64_21_87 ? WholeUnsigned(x)
                                                                         : static_cast<uint64_t>(n);
      // The double formats send the bits of the value itself, with no rounding to an integer.
      if (format == MBF_F64_87_21 || format == MBF_F64_12_78) std::memcpy(&bits, &x, sizeof bits);
      const bool lowFirst =
          format == MBF_U64_21_87 || format == MBF_S64_21_87 || format == MBF_F64_12_78;
      for (int i = 0; i < 4; ++i) {
        // The low word goes first with shifts 0, 16, 32, 48, and the high word first with 48, 32,
        // 16, 0.
        const int shift = lowFirst ? 16 * i : 48 - 16 * i;
        out[i] = static_cast<uint16_t>(bits >> shift);
      }
      break;
    }
    default:
      // The date-time formats.
      if (!EncodeDateTime(format, x, out)) {
        for (uint32_t i = 0; i < count; ++i) out[i] = 0;
        return 0;
      }
      break;
  }
  return needed;
}

}  // namespace XLVYR
