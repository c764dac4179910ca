/*
 * Builds the descriptors of Modbus requests and compares them. Each factory starts from a default
 * descriptor and fills in the fields its kind of request uses, so the rest keep the class defaults
 * and two requests built alike compare equal. ModbusReadKey describes a plain read without a
 * descriptor of its own and is matched field by field against existing ones.
 */
#include "xlvyr/modbus/modbus_descriptor.h"

namespace XLVYR {

// ModbusReadKey::Matches has to agree with what is set and left alone here; a field added to one
// belongs in the other.
ModbusRequestDescriptor ModbusRequestDescriptor::Read(const ZRString& address, int32_t format,
                                                      uint32_t mask, uint16_t registerCount,
                                                      bool notAvailableCheck,
                                                      uint32_t notAvailableValue) {
  ModbusRequestDescriptor d;
  d.address = address;
  d.format = format;
  d.mask = mask;
  d.read = 1;
  d.registerCount = registerCount;
  // Stored as exactly 0 or 1, the form that the comparisons expect.
  d.notAvailableCheck = notAvailableCheck ? 1 : 0;
  d.notAvailableValue = notAvailableValue;
  return d;
}

// The read flag and the not-available fields are not set and keep their defaults.
ModbusRequestDescriptor ModbusRequestDescriptor::ValueWrite(const ZRString& address, int32_t format,
                                                            uint32_t mask, double value,
                                                            uint16_t registerCount) {
  ModbusRequestDescriptor d;
  d.address = address;
  d.format = format;
  d.mask = mask;
  d.value = value;
  d.registerCount = registerCount;
  return d;
}

ModbusRequestDescriptor ModbusRequestDescriptor::TextWrite(const ZRString& address, int32_t format,
                                                           const ZRString& text,
                                                           uint16_t registerCount) {
  ModbusRequestDescriptor d;
  d.address = address;
  d.format = format;
  // A full mask, so neither of the byte-trimming text masks is in effect.
  d.mask = 0xFFFFFFFF;
  d.text = text;
  d.registerCount = registerCount;
  d.notAvailableValue = 0xFFFFFFFF;
  return d;
}

// The record is located by file and record number, so address is left at its default.
ModbusRequestDescriptor ModbusRequestDescriptor::FileRecordRead(uint16_t fileNumber,
                                                                uint32_t recordNumber,
                                                                uint16_t registerCount) {
  ModbusRequestDescriptor d;
  d.format = 30;
  d.mask = 0xFFFFFFFF;
  d.read = 1;
  d.fileRecord = 1;
  d.registerCount = registerCount;
  d.notAvailableValue = 0xFFFFFFFF;
  d.fileNumber = fileNumber;
  d.recordNumber = recordNumber;
  return d;
}

// The register to check is kept as a number in checkRegister, not in address.
ModbusRequestDescriptor ModbusRequestDescriptor::ResetCheck(double checkRegister,
                                                            double checkValue) {
  ModbusRequestDescriptor d;
  d.format = 30;
  d.mask = 0xFFFFFFFF;
  d.read = 1;
  d.registerCount = 1;
  d.notAvailableValue = 0xFFFFFFFF;
  d.checkRegister = checkRegister;
  d.checkValue = checkValue;
  return d;
}

// Compares doubles exactly, so a descriptor whose value is NaN does not even equal itself. A new
// field that tells requests apart must be added here, or different requests would count as the
// same.
bool ModbusRequestDescriptor::operator==(const ModbusRequestDescriptor& o) const {
  return address == o.address && format == o.format && mask == o.mask && value == o.value &&
         text == o.text && read == o.read && fileRecord == o.fileRecord &&
         registerCount == o.registerCount && notAvailableCheck == o.notAvailableCheck &&
         notAvailableValue == o.notAvailableValue && fileNumber == o.fileNumber &&
         recordNumber == o.recordNumber && checkRegister == o.checkRegister &&
         checkValue == o.checkValue;
}

// The constants describe a read with no value, text, file record or reset check: value must be -1
// and the others empty or zero. Writes and file record reads therefore never match. The address
// pointer must not be null.
bool ModbusReadKey::Matches(const ModbusRequestDescriptor& d) const {
  return *address == d.address && format == d.format && mask == d.mask && d.value == -1.0 &&
         d.text.IsEmpty() && d.read == 1 && d.fileRecord == 0 && registerCount == d.registerCount &&
         (notAvailableCheck ? 1 : 0) == d.notAvailableCheck &&
         notAvailableValue == d.notAvailableValue && d.fileNumber == 0 && d.recordNumber == 0 &&
         d.checkRegister == 0.0 && d.checkValue == 0.0;
}

}  // namespace XLVYR
