// The value formats of Modbus registers: format names and codes, register counts, and the
// conversions between register words and numbers or texts. One stateless formatter serves every
// device and thread.
#pragma once

#include <cstdint>

#include "tools/zrstring.h"
#include "xlvyr/modbus/modbus_descriptor.h"

class TranslationInfo;

namespace XLVYR {

enum ModbusFormat : int32_t {
  MBF_U16_21 = 0,
  MBF_S16_21 = 1,
  MBF_U16_12 = 2,
  MBF_S16_12 = 3,
  MBF_U32_4321 = 4,
  MBF_S32_4321 = 5,
  MBF_U32_2143 = 6,
  MBF_S32_2143 = 7,
  MBF_U32_1234 = 8,
  MBF_S32_1234 = 9,
  MBF_U32_M10k_4321 = 10,
  MBF_S32_M10k_4321 = 11,
  MBF_U32_M10k_2143 = 12,
  MBF_S32_M10k_2143 = 13,
  MBF_F32_4321 = 14,
  MBF_F32_2143 = 15,
  MBF_U64_M10k_21_87 = 16,
  MBF_S64_M10k_21_87 = 17,
  MBF_U48_M10k_21_65 = 18,
  MBF_S48_M10k_21_65 = 19,
  MBF_U64_87_21 = 20,
  MBF_S64_87_21 = 21,
  MBF_U64_21_87 = 22,
  MBF_S64_21_87 = 23,
  MBF_S16_1_15 = 24,
  MBF_PF_Nexus = 25,
  MBF_BCD = 26,
  MBF_PackedBCD = 27,
  MBF_ASCII = 28,
  MBF_ASCII_Reverse = 29,
  MBF_U16_21_ARRAY = 30,
  MBF_U16_12_ARRAY = 31,
  MBF_MaskedBool = 32,
  MBF_InvertedMaskedBool = 33,
  MBF_DateTime4_UTC = 34,
  MBF_DateTime3_UTC = 35,
  MBF_DateTime4_LOCAL = 36,
  MBF_DateTime3_LOCAL = 38,
  MBF_DateTime_YMDhms_UTC = 40,
  MBF_DateTime_YMDhms_LOCAL = 41,
  MBF_F64_87_21 = 43,
  MBF_F64_12_78 = 44,
  MBF_Device_Specific = 1000,
};

// What a format name sets in a map entry.
struct ModbusFormatSetting {
  int32_t format = 0;
  uint32_t mask = 0;
  bool readTimeIsValue = false;  // a date-time format: the value is its own time stamp
};

// One value's conversion from registers: the caller fills the inputs, Decode the outputs.
struct ModbusDecodeRecord {
  int32_t format = 0;
  bool notAvailableCheck = false;
  double notAvailableValue = 0.0;  // a 32-bit pattern; 16-bit formats compare its low half
  uint32_t mask = 0xFFFFFFFF;

  bool valid = false;  // false: the not-available pattern, or no usable value
  uint8_t kind = 0;    // 0 number, 1 text
  double number = 0.0;
  ZRString text;
};

class ModbusFormatter {
 public:
  virtual ~ModbusFormatter() = default;

  // Exact, case-sensitive names. False leaves the setting unchanged.
  virtual bool ParseFormat(const ZRString& name, ModbusFormatSetting& setting) const;
  // The register count of an entry of that format; the entry's own count is used only for a
  // variable-length format without a count of its own.
  virtual uint16_t RegisterCountOf(int32_t format, uint16_t numberOfRegisters) const;
  // Never 0: a code without a count takes 1.
  virtual uint16_t RegisterCount(int32_t format) const;
  // False for a format that cannot be decoded. Reads at most count words.
  virtual bool Decode(const uint16_t* words, uint32_t count, ModbusDecodeRecord& record) const;
  // Zero-fills the count words of out, then writes the value of the source's format and answers
  // the registers filled; 0 when the format cannot be written. A value that does not fit count
  // registers, or a fixed-size format whose size differs from count, raises ZRXmsg.
  virtual uint32_t Encode(const ModbusRequestDescriptor& source, uint16_t* out,
                          uint32_t count) const;
  virtual int32_t EffectiveFormat(int32_t format, bool deviceFlag) const;

  // The entry forms: the name sets the entry's format and mask, and a date-time format makes
  // the entry the source of its own read time.
  bool ParseFormat(const ZRString& name, TranslationInfo& entry) const;
  uint16_t RegisterCountOf(const TranslationInfo& entry) const;

  // The process-wide formatter, created on first use and kept until the process ends.
  static const ModbusFormatter& Instance();
};

// The 32-bit register pattern of a not-available value (a negative value as its two's
// complement; 0 for one beyond 64 bits).
uint32_t Pattern32(double value);

// "MBF_..." for a named code, else the code in decimal.
ZRString DescribeFormat(int32_t format);

}  // namespace XLVYR
