/*
 * Adds a meter family's date-times and 32-bit power factor to the common Modbus formatter.
 * ParseFormat turns a format name into a code and settings, RegisterCount sizes the request, and
 * Decode turns the arrived words into a number. Each of the three tests for the family's own codes
 * first and hands everything else to ModbusFormatter. The row table and IsIecDateTime tie the
 * methods together, so a new format has to be entered in both the table and the branches that size
 * and decode it.
 */
#include "xlvyr/modbus/kt2610_formatter.h"

#include <cmath>

#include "platform/timezone.h"

namespace XLVYR {

namespace {

// ParseFormat matches on name, while KT2610FormatName returns mbf for the same code.
struct KT2610Row {
  int32_t code;
  const char* name;
  const char* mbf;
};

constexpr KT2610Row kRows[] = {
    {MBF_DateTime_IEC870_LOCAL, "DATETIME_IEC870_LOCAL", "MBF_DateTime_IEC870_LOCAL"},
    {MBF_DateTime_IEC870_UTC, "DATETIME_IEC870_UTC", "MBF_DateTime_IEC870_UTC"},
    {MBF_PF32, "PF32", "MBF_PF32"},
    {MBF_DateTime3_IEC870_LOCAL, "DATETIME3_IEC870_LOCAL", "MBF_DateTime3_IEC870_LOCAL"},
    {MBF_DateTime3_IEC870_UTC, "DATETIME3_IEC870_UTC", "MBF_DateTime3_IEC870_UTC"},
};

bool IsIecDateTime(int32_t format) {
  return format == MBF_DateTime_IEC870_LOCAL || format == MBF_DateTime_IEC870_UTC ||
         format == MBF_DateTime3_IEC870_LOCAL || format == MBF_DateTime3_IEC870_UTC;
}

}  // namespace

const char* KT2610FormatName(int32_t format) {
  for (const KT2610Row& row : kRows) {
    if (row.code == format) return row.mbf;
  }
  return nullptr;
}

// Leaves seconds untouched on failure. The last word counts milliseconds within the minute, so
// 59999 gives second 59 and 60000 is refused. With w[1] = 0x021E the date is 30 February, which
// also fails.
bool IecDateTimeSeconds(const uint16_t* w, int64_t& seconds) {
  const int64_t year = 2000 + (w[0] & 0x7F);
  const int64_t month = (w[1] >> 8) & 0x0F;
  const int64_t day = w[1] & 0x1F;
  const int64_t hour = (w[2] >> 8) & 0x1F;
  const int64_t minute = w[2] & 0x3F;
  const int64_t second = w[3] / 1000;
  if (month < 1 || month > 12 || day < 1 || day > Platform::DaysInMonth(year, month) || hour > 23 ||
      minute > 59 || second > 59) {
    return false;
  }
  seconds = Platform::DaysFromCivil(year, month, 1) * 86400 + (day - 1) * 86400 + hour * 3600 +
            minute * 60 + second;
  return true;
}

bool KT2610Formatter::ParseFormat(const ZRString& name, ModbusFormatSetting& setting) const {
  for (const KT2610Row& row : kRows) {
    if (name == row.name) {
      setting.format = row.code;
      setting.mask = 0xFFFFFFFF;
      // Set for the four date-times and cleared for PF32.
      setting.readTimeIsValue = IsIecDateTime(row.code);
      return true;
    }
  }
  return ModbusFormatter::ParseFormat(name, setting);
}

uint16_t KT2610Formatter::RegisterCount(int32_t format) const {
  if (IsIecDateTime(format)) return 4;
  if (format == MBF_PF32) return 2;
  return ModbusFormatter::RegisterCount(format);
}

bool KT2610Formatter::Decode(const uint16_t* w, uint32_t count, ModbusDecodeRecord& rec) const {
  if (rec.format == MBF_PF32) {
    // The base class decodes a copy under its plain float format, so the not-available and NaN
    // checks apply while rec keeps its own format code.
    ModbusDecodeRecord single = rec;
    single.format = MBF_F32_4321;
    ModbusFormatter::Decode(w, count, single);
    rec.valid = single.valid;
    if (!single.valid) return true;
    double x = single.number;
    // The meter folds leading and lagging factors into -2..2: beyond +-1 lies the other
    // quadrant, measured back from +-2.
    if (x >= -2.0 && x < -1.0) {
      // A raw -1.2 becomes -0.8 and is reported as -80; a raw 1.1 becomes 0.9, reported as 90.
      // Exactly 1 or -1 stays as it is, and values beyond 2 in size are just scaled.
      x = -x - 2.0;
    } else if (x > 1.0 && x <= 2.0) {
      x = 2.0 - x;
    }
    rec.kind = 0;
    rec.number = x * 100.0;
    return true;
  }
  if (!IsIecDateTime(rec.format)) return ModbusFormatter::Decode(w, count, rec);
  // From here on, true with valid still false means that the format is known but the words hold no
  // usable time.
  rec.valid = false;
  if (!w || count < 4) return true;
  if (rec.notAvailableCheck) {
    const auto na16 = static_cast<uint16_t>(Pattern32(rec.notAvailableValue));
    if (w[0] == na16 && w[1] == na16 && w[2] == na16 && w[3] == na16) return true;
  }
  int64_t seconds = 0;
  if (!IecDateTimeSeconds(w, seconds)) return true;
  if (rec.format == MBF_DateTime_IEC870_LOCAL || rec.format == MBF_DateTime3_IEC870_LOCAL) {
    // The meter's local time, in the host zone's season of that instant; as it stands when the
    // zone cannot be read.
    if (const auto zone = Platform::HostTimeZone())
      seconds = Platform::UtcFromLocal(*zone, seconds);
  }
  double t = static_cast<double>(seconds);
  // A last word of 30250 has already given 30 seconds; its remainder adds 0.25. The DateTime3
  // formats stay at whole seconds.
  if (rec.format == MBF_DateTime_IEC870_LOCAL || rec.format == MBF_DateTime_IEC870_UTC)
    t += (w[3] % 1000) / 1000.0;
  rec.valid = true;
  rec.kind = 0;
  rec.number = t;
  return true;
}

}  // namespace XLVYR
