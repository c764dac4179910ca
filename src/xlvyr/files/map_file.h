// The translation map file: an XML document whose sections (DeviceInfo, EnumInfo,
// ConfigLabelInfo, ModbusInfo, CalcInfo, DatasetAddressBlock, InvalidAddressRange,
// HandleExclusionList, Diagnostics, TransactionConfiguration) are found by name anywhere in it,
// in document order, and read into a new TranslationMap.
#pragma once

#include <cstdint>

#include "tools/utils/refptr.h"
#include "tools/zrstring.h"
#include "xlvyr/map/translation_map.h"

// A new map from the file at path; any problem raises ZRXmsg and returns nothing.
IRefPtr<TranslationMap> LoadTranslationMap(const ZRString& path);

// The file's numbers: optional white space and sign, then "0x" hexadecimal, a leading "0"
// octal, else decimal, up to the first other character; a minus sign gives the two's
// complement; no number, or one above 32 bits, gives 0.
uint32_t ParseMapUnsigned(const ZRString& text);
// A decimal floating-point prefix (sign, digits, point, exponent); anything else gives 0.0.
double ParseMapDouble(const ZRString& text);
// Base-16 digits with or without "0x"; false (no number, or above 32 bits) leaves value alone.
bool ParseMapHex(const ZRString& text, uint32_t& value);
// "r<handle>" or a text with an "x" names a register that supplies the value; anything else is
// the constant. False for an empty text, which changes nothing.
bool ReadScalingConstant(const ZRString& text, uint32_t& handle, double& constant);
// "trigger|replacement" (at least two characters); otherwise the whole text is the trigger and
// the replacement and its flag stay as they were.
void SplitAtBar(const ZRString& text, ZRString& trigger, bool& replaced, ZRString& replacement);
