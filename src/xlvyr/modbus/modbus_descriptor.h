// What one Modbus request asks for: the content of a request and the key under which its answer
// is kept.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tools/zrstring.h"

namespace XLVYR {

struct ModbusRequestDescriptor {
  ZRString address;  // as the map gives it, unit prefix and position suffix included
  int32_t format = 0;
  uint32_t mask = 0;
  double value = -1.0;  // the number to write; -1.0 when the request carries none
  ZRString text;        // string writes: the text; raw writes: the register bytes
  uint8_t read = 0;
  uint32_t fileRecord = 0;
  uint16_t registerCount = 0;
  uint8_t notAvailableCheck = 0;
  uint32_t notAvailableValue = 0;
  uint16_t fileNumber = 0;
  uint32_t recordNumber = 0;
  double checkRegister = 0.0;
  double checkValue = 0.0;

  static ModbusRequestDescriptor Read(const ZRString& address, int32_t format, uint32_t mask,
                                      uint16_t registerCount, bool notAvailableCheck,
                                      uint32_t notAvailableValue);
  static ModbusRequestDescriptor ValueWrite(const ZRString& address, int32_t format, uint32_t mask,
                                            double value, uint16_t registerCount);
  // String and raw writes.
  static ModbusRequestDescriptor TextWrite(const ZRString& address, int32_t format,
                                           const ZRString& text, uint16_t registerCount);
  static ModbusRequestDescriptor FileRecordRead(uint16_t fileNumber, uint32_t recordNumber,
                                                uint16_t registerCount);
  static ModbusRequestDescriptor ResetCheck(double checkRegister, double checkValue);

  bool operator==(const ModbusRequestDescriptor& other) const;
  bool operator!=(const ModbusRequestDescriptor& other) const { return !(*this == other); }
};

// The key a read's answer is kept under, as ModbusRequestDescriptor::Read would make it, but
// referring to the address instead of copying it: looking an answer up then writes nothing
// that the requests of other threads share (the map's address texts and their counts).
struct ModbusReadKey {
  const ZRString* address;
  int32_t format;
  uint32_t mask;
  uint16_t registerCount;
  bool notAvailableCheck;
  uint32_t notAvailableValue;

  // The same as comparing with the descriptor Read would make.
  bool Matches(const ModbusRequestDescriptor& d) const;
};

// Keys hash by the address alone.
struct ModbusRequestDescriptorHash {
  using is_transparent = void;
  size_t operator()(const ModbusRequestDescriptor& d) const { return d.address.Hash(); }
  size_t operator()(const ModbusReadKey& k) const { return k.address->Hash(); }
};

struct ModbusRequestDescriptorEqual {
  using is_transparent = void;
  bool operator()(const ModbusRequestDescriptor& a, const ModbusRequestDescriptor& b) const {
    return a == b;
  }
  bool operator()(const ModbusReadKey& k, const ModbusRequestDescriptor& d) const {
    return k.Matches(d);
  }
  bool operator()(const ModbusRequestDescriptor& d, const ModbusReadKey& k) const {
    return k.Matches(d);
  }
};

}  // namespace XLVYR
