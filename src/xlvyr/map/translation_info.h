// One entry of a device's translation map: where a register handle's value lives on the meter,
// how raw register values become object values and back, its ordinal lists and its caching.
// The field names are those of the map file's attributes.
#pragma once

#include <cstdint>

#include "tools/utils/refptr.h"
#include "tools/zrstring.h"
#include "xlvyr/map/dynamic_label.h"
#include "xlvyr/map/enumeration_info.h"
#include "xlvyr/map/register_address.h"

class TranslationInfo {
 public:
  TranslationInfo() : DynamicLabel(new XLVYR::DynamicLabel) {}
  // Copies share the entry's ordinal lists and dynamic label.
  TranslationInfo(const TranslationInfo&) = default;
  TranslationInfo& operator=(const TranslationInfo&) = default;
  virtual ~TranslationInfo() = default;

  uint32_t VYRHandle = 0;
  ZRString ModbusAddress;  // lower case
  ZRString Name;
  ZRString RequestType = "R";  // upper case: "R", "RW", "W", "CW"
  int32_t Format = 0;
  uint32_t Mask = 0xFFFF;
  int32_t MatchPattern = -1;  // -1: any non-zero masked value means true
  bool HasMultiplierScaling = false;
  bool HasRangeScaling = false;
  double Scale = 1.0;
  double Multiplier = 1.0;
  uint32_t ScaleHandle = 0;
  uint32_t MultiplierHandle = 0;
  double Offset = 0.0;
  uint32_t OffsetHandle = 0;
  double ModbusMin = 0.0;
  uint32_t ModbusMinHandle = 0;
  double ModbusMax = 0.0;
  uint32_t ModbusMaxHandle = 0;
  double VYRMin = 0.0;
  uint32_t VYRMinHandle = 0;
  double VYRMax = 0.0;
  uint32_t VYRMaxHandle = 0;
  bool SetupReg = false;
  bool ConfigWrite = true;
  ZRString DefaultEnumValue;
  IRefPtr<EnumerationInfo> Enumeration;
  double WriteValue = 1.0;
  ZRString WriteValueText;
  double CheckRegister = 0.0;
  double CheckRegValue = 0.0;
  uint16_t NumberOfRegisters = 1;
  bool CheckNotAvailable = false;
  uint32_t NotAvailableValue = 0xFFFFFFFF;
  bool HasReadTime = false;
  double ReadTime = 0.0;
  uint32_t ReadTimeHandle = 0;
  uint32_t ConfigValueHandle = 0;
  IRefPtr<ConfigValueInfo> ConfigValues;
  uint32_t ConfigLabelHandle = 0;
  IRefPtr<ConfigLabelInfo> ConfigLabels;
  IRefPtr<XLVYR::DynamicLabel> DynamicLabel;
  ZRString CacheSpec;  // upper case

  // The address as the map reader parsed it, so that requests are made without reading the text
  // again. Null when it was not parsed or the address has been set since: then the text is
  // parsed where a request is made.
  const XLVYR::RegisterAddress* ParsedAddress() const {
    return mAddressParsed && mParsedAddressText.SharesWith(ModbusAddress) ? &mParsedAddress
                                                                          : nullptr;
  }
  void SetParsedAddress(const XLVYR::RegisterAddress& address) {
    mParsedAddress = address;
    mParsedAddressText = ModbusAddress;
    mAddressParsed = true;
  }

 private:
  // Holding the text keeps its characters from being reused by another address.
  ZRString mParsedAddressText;
  XLVYR::RegisterAddress mParsedAddress;
  bool mAddressParsed = false;
};

// The entries that the map file reader creates.
class ModbusInfo : public TranslationInfo {
 public:
  ModbusInfo() = default;
  ModbusInfo(const ModbusInfo&) = default;
  ModbusInfo& operator=(const ModbusInfo&) = default;
  ~ModbusInfo() override = default;
};
