// The value formatter of the KT2610 family: the common Modbus formats plus the meter's IEC 870-5
// date-times (four registers, with or without the milliseconds, in UTC or the meter's local
// time) and its 32-bit power factor. It is the process-wide formatter
// (ModbusFormatter::Instance). None of its own formats can be written.
#pragma once

#include "xlvyr/modbus/modbus_formatter.h"

namespace XLVYR {

enum KT2610Format : int32_t {
  MBF_DateTime_IEC870_LOCAL = 45,
  MBF_DateTime_IEC870_UTC = 46,
  MBF_PF32 = 47,
  MBF_DateTime3_IEC870_LOCAL = 48,
  MBF_DateTime3_IEC870_UTC = 49,
};

class KT2610Formatter : public ModbusFormatter {
 public:
  bool ParseFormat(const ZRString& name, ModbusFormatSetting& setting) const override;
  uint16_t RegisterCount(int32_t format) const override;
  bool Decode(const uint16_t* words, uint32_t count, ModbusDecodeRecord& record) const override;
  using ModbusFormatter::ParseFormat;
};

// The trace name of one of the family's formats ("MBF_PF32" ...), null for any other code.
const char* KT2610FormatName(int32_t format);

// The seconds since 1970 of the IEC 870-5 date-time in four registers, taken as UTC; false when
// a field lies outside its calendar range (the field masks allow more), such as a day past
// its month's length.
bool IecDateTimeSeconds(const uint16_t* words, int64_t& seconds);

}  // namespace XLVYR
