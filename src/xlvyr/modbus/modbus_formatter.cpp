/*
 * Maps Modbus format names to codes, masks and register counts, and codes back to names for
 * traces. The answers come from one constant table: parsing scans its names, while lookups by code
 * go through FindRow. A date-time name also makes a map entry the source of its own read time. The
 * other methods read the table and change no state, so the one shared instance can serve callers
 * at the same time. Codes without a trace name in the table are passed on to the KT2610 names.
 */
#include "xlvyr/modbus/modbus_formatter.h"

#include <cstring>
#include <iterator>

#include "tools/format.h"
#include "xlvyr/map/translation_info.h"
#include "xlvyr/modbus/kt2610_formatter.h"

namespace XLVYR {

namespace {

constexpr uint32_t kAll = 0xFFFFFFFF;

struct FormatRow {
  int32_t code;
  const char* names[3];  // the names that select it, unused slots null
  const char* mbf;       // its trace name; null for a code without one
  uint16_t registers;
  uint32_t mask;
};

// Rows 37, 39 and 42 have no name, so ParseFormat cannot select them, but they must stay: they
// hold the places of their codes and give register counts of 4, 3 and 6. A new row below the
// device-specific one needs the next code in sequence.
constexpr FormatRow kFormats[] = {
    {0, {"U16-21", "UINT16", "PACKEDBOOL"}, "MBF_U16_21", 1, 0xFFFF},
    {1, {"S16-21", "SINT16"}, "MBF_S16_21", 1, 0xFFFF},
    {2, {"U16-12"}, "MBF_U16_12", 1, 0xFFFF},
    {3, {"S16-12"}, "MBF_S16_12", 1, 0xFFFF},
    {4, {"U32-4321", "UINT32"}, "MBF_U32_4321", 2, kAll},
    {5, {"S32-4321", "SINT32"}, "MBF_S32_4321", 2, kAll},
    {6, {"U32-2143"}, "MBF_U32_2143", 2, kAll},
    {7, {"S32-2143"}, "MBF_S32_2143", 2, kAll},
    {8, {"U32-1234"}, "MBF_U32_1234", 2, kAll},
    {9, {"S32-1234"}, "MBF_S32_1234", 2, kAll},
    {10, {"U32-M10K-4321", "U32-MFP"}, "MBF_U32_M10k_4321", 2, kAll},
    {11, {"S32-M10K-4321", "S32-MFP"}, "MBF_S32_M10k_4321", 2, kAll},
    {12, {"U32-M10K-2143"}, "MBF_U32_M10k_2143", 2, kAll},
    {13, {"S32-M10K-2143"}, "MBF_S32_M10k_2143", 2, kAll},
    {14, {"F32-4321", "IEEEFLOAT"}, "MBF_F32_4321", 2, kAll},
    {15, {"F32-2143", "SWAPPEDFLOAT"}, "MBF_F32_2143", 2, kAll},
    {16, {"U64-M10K-21-87"}, "MBF_U64_M10k_21_87", 4, kAll},
    {17, {"S64-M10K-21-87"}, "MBF_S64_M10k_21_87", 4, kAll},
    {18, {"U48-M10K-21-65"}, "MBF_U48_M10k_21_65", 3, kAll},
    {19, {"S48-M10K-21-65"}, "MBF_S48_M10k_21_65", 3, kAll},
    {20, {"U64-87-21"}, "MBF_U64_87_21", 4, kAll},
    {21, {"S64-87-21"}, "MBF_S64_87_21", 4, kAll},
    {22, {"U64-21-87"}, "MBF_U64_21_87", 4, kAll},
    {23, {"S64-21-87"}, "MBF_S64_21_87", 4, kAll},
    {24, {"S16-1-15"}, "MBF_S16_1_15", 1, kAll},
    {25, {"PF-NEXUS"}, "MBF_PF_Nexus", 1, kAll},
    {26, {"BCD"}, "MBF_BCD", 1, kAll},
    {27, {"PACKEDBCD"}, "MBF_PackedBCD", 1, kAll},
    {28, {"ASCII"}, "MBF_ASCII", 1, kAll},
    {29, {"ASCII-REVERSE"}, "MBF_ASCII_Reverse", 1, kAll},
    {30, {"U16-21-ARRAY"}, "MBF_U16_21_ARRAY", 1, kAll},
    {31, {"U16-12-ARRAY"}, "MBF_U16_12_ARRAY", 1, kAll},
    {32, {"MASKEDBOOL"}, "MBF_MaskedBool", 1, 0xFFFF},
    {33, {"INVERTEDMASKEDBOOL"}, "MBF_InvertedMaskedBool", 1, 0xFFFF},
    {34, {"DATETIME4_UTC"}, "MBF_DateTime4_UTC", 4, kAll},
    {35, {"DATETIME3_UTC"}, "MBF_DateTime3_UTC", 3, kAll},
    {36, {"DATETIME4_LOCAL"}, "MBF_DateTime4_LOCAL", 4, kAll},
    {37, {}, nullptr, 4, 0},
    {38, {"DATETIME3_LOCAL"}, "MBF_DateTime3_LOCAL", 3, kAll},
    {39, {}, nullptr, 3, 0},
    {40, {"DATETIME_YMDHMS_UTC"}, "MBF_DateTime_YMDhms_UTC", 6, kAll},
    {41, {"DATETIME_YMDHMS_LOCAL"}, "MBF_DateTime_YMDhms_LOCAL", 6, kAll},
    {42, {}, nullptr, 6, 0},
    {43, {"F64-87-21"}, "MBF_F64_87_21", 4, kAll},
    {44, {"F64-12-78"}, "MBF_F64_12_78", 4, kAll},
    {1000, {}, "MBF_Device_Specific", 1, 0},
};

// The rows before the device-specific one lie at the index of their code.
constexpr size_t kIndexedRows = std::size(kFormats) - 1;
constexpr bool RowsAtTheirCodes() {
  for (size_t i = 0; i < kIndexedRows; ++i) {
    if (kFormats[i].code != static_cast<int32_t>(i)) return false;
  }
  return true;
}
// Stops the build when a row is missing or out of order. Without row 37, for example, code 38
// would silently get the data of code 39.
static_assert(RowsAtTheirCodes());

// Null for an unknown code, which callers must check.
const FormatRow* FindRow(int32_t code) {
  // Every decoded value looks its format up: the codes in use are found by index.
  if (code >= 0 && static_cast<size_t>(code) < kIndexedRows) return &kFormats[code];
  // Reached by codes outside the indexed range: 1000 is found here, negative and unknown codes
  // fall through.
  for (const FormatRow& row : kFormats) {
    if (row.code == code) return &row;
  }
  return nullptr;
}

bool IsDateTime(int32_t code) {
  switch (code) {
    case MBF_DateTime4_UTC:
    case MBF_DateTime3_UTC:
    case MBF_DateTime4_LOCAL:
    case MBF_DateTime3_LOCAL:
    case MBF_DateTime_YMDhms_UTC:
    case MBF_DateTime_YMDhms_LOCAL:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Compares the name with each used slot in table order. The setting is written only on a match,
// all three fields together.
bool ModbusFormatter::ParseFormat(const ZRString& name, ModbusFormatSetting& setting) const {
  for (const FormatRow& row : kFormats) {
    for (const char* candidate : row.names) {
      // The null test comes first because unused name slots are null.
      if (candidate && name == candidate) {
        setting.format = row.code;
        setting.mask = row.mask;
        setting.readTimeIsValue = IsDateTime(row.code);
        return true;
      }
    }
  }
  return false;
}

// Parses into a local setting first, so an unknown name leaves the entry untouched.
bool ModbusFormatter::ParseFormat(const ZRString& name, TranslationInfo& entry) const {
  ModbusFormatSetting setting;
  if (!ParseFormat(name, setting)) return false;
  entry.Format = setting.format;
  entry.Mask = setting.mask;
  if (setting.readTimeIsValue) {
    entry.HasReadTime = true;
    // VYRHandle must already be set in the entry when this runs, since its present value is
    // copied.
    entry.ReadTimeHandle = entry.VYRHandle;
  }
  return true;
}

uint16_t ModbusFormatter::RegisterCountOf(const TranslationInfo& entry) const {
  return RegisterCountOf(entry.Format, entry.NumberOfRegisters);
}

// The table has no count of 0, so numberOfRegisters matters only where an override of
// RegisterCount answers 0 for codes 26 to 31 or 1000. A 0 for another code is passed on as it is.
uint16_t ModbusFormatter::RegisterCountOf(int32_t format, uint16_t numberOfRegisters) const {
  const uint16_t count = RegisterCount(format);
  const bool variable =
      (format >= MBF_BCD && format <= MBF_U16_12_ARRAY) || format == MBF_Device_Specific;
  return count == 0 && variable ? numberOfRegisters : count;
}

uint16_t ModbusFormatter::RegisterCount(int32_t format) const {
  const FormatRow* row = FindRow(format);
  return row ? row->registers : 1;
}

// The base class uses the code as given and ignores the device flag.
int32_t ModbusFormatter::EffectiveFormat(int32_t format, bool) const {
  return format;
}

// The first call creates the object, and C++ makes that initialisation happen once even when
// threads race. It is not deleted, so references stay valid during static destruction too.
const ModbusFormatter& ModbusFormatter::Instance() {
  static const ModbusFormatter* instance = new KT2610Formatter;
  return *instance;
}

ZRString DescribeFormat(int32_t format) {
  const FormatRow* row = FindRow(format);
  if (row && row->mbf) return ZRString(row->mbf);
  // Also tried for rows whose trace name is null, such as 37. If it has no name either, the result
  // is the text "37".
  if (const char* name = KT2610FormatName(format)) return ZRString(name);
  return LongToString(format);
}

}  // namespace XLVYR
