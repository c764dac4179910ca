// One Modbus read or write of the registers behind one mapped handle, its register address,
// and the answer that the meter's reply gives it.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "tools/utils/refptr.h"
#include "tools/zrstring.h"
#include "xl/request.h"
#include "xlvyr/map/register_address.h"
#include "xlvyr/modbus/modbus_descriptor.h"

namespace XLVYR {

// Error word of a response: the high 16 bits set, a code in the low 16 bits.
inline constexpr uint32_t kModbusErrorFlag = 0xFFFF0000;
inline constexpr uint16_t kModbusNotAvailableCode = 256;

// Its status (a bad packet until the transaction sets it) is the link result of the exchange.
class ModbusResponse : public XL::Response {
 public:
  ModbusResponse(uint32_t error, double value, uint8_t kind, int32_t format, const ZRString& text)
      : mError(error), mValue(value), mKind(kind), mFormat(format), mText(text) {}

  uint32_t Error() const { return mError; }
  uint8_t Kind() const { return mKind; }  // 0 number, 1 text
  int32_t Format() const { return mFormat; }

  // A number; a text of an array format gives its first element.
  double GetValue() const;
  // The ASCII formats lose their blanks at both ends.
  ZRString GetText() const;
  const ZRString& GetData() const { return mText; }

 private:
  uint32_t mError;
  double mValue;
  uint8_t mKind;
  int32_t mFormat;
  ZRString mText;
};

class ModbusRequest : public XL::Request {
 public:
  // Each parses the address (raising ZRXmsg "Invalid Modbus Register Address '...'") and refuses
  // a count beyond what one Modbus request can carry.
  static IRefPtr<ModbusRequest> Read(const ZRString& address, int32_t format,
                                     uint16_t registerCount, uint32_t mask, bool notAvailableCheck,
                                     uint32_t notAvailableValue);
  // The same with the address already parsed (parsed is what ParseRegisterAddress made of
  // address); null parses it.
  static IRefPtr<ModbusRequest> Read(const ZRString& address, const RegisterAddress* parsed,
                                     int32_t format, uint16_t registerCount, uint32_t mask,
                                     bool notAvailableCheck, uint32_t notAvailableValue);
  static IRefPtr<ModbusRequest> ValueWrite(const ZRString& address, int32_t format, double value,
                                           uint16_t registerCount, uint32_t mask, bool configWrite);
  static IRefPtr<ModbusRequest> StringWrite(const ZRString& address, int32_t format,
                                            const ZRString& text, uint16_t registerCount,
                                            bool configWrite);
  // The text holds the first registerCount words as they lie in memory.
  static IRefPtr<ModbusRequest> RawWrite(const ZRString& address, int32_t format,
                                         const uint16_t* words, uint16_t registerCount,
                                         bool configWrite);
  static IRefPtr<ModbusRequest> FileRecordRead(uint16_t fileNumber, uint32_t recordNumber,
                                               uint16_t recordLength, uint32_t unitId);

  uint16_t Table() const { return mTable; }
  uint16_t Register() const { return mRegister; }
  const ModbusRequestDescriptor& Descriptor() const { return mDescriptor; }
  uint32_t UnitId() const { return mUnitId; }
  int32_t Position() const { return mPosition; }  // -1: none
  bool Scattered() const { return mScattered != 0; }
  void SetScattered(bool scattered) { mScattered = scattered ? 1 : 0; }
  bool ConfigWrite() const { return mConfigWrite != 0; }
  bool IsRead() const { return mDescriptor.read != 0; }
  // The words of a write that carry a secret (a device password): no trace shows them.
  void SetSecretWords(std::vector<uint16_t> words) { mSecretWords = std::move(words); }
  const std::vector<uint16_t>& SecretWords() const { return mSecretWords; }

  virtual IRefPtr<ModbusResponse> MakeWriteResponse(double value) const;
  virtual IRefPtr<ModbusResponse> MakeErrorResponse(uint16_t code) const;
  // Decodes the request's registers from words, of which available lie in the reply from that
  // point; too few raise ZRXmsg "Bad index range".
  virtual IRefPtr<ModbusResponse> MakeDataResponse(const uint16_t* words, uint32_t available) const;

 private:
  ModbusRequest(ModbusRequestDescriptor descriptor, bool configWrite);
  void ParseAddress();
  void SetAddress(const RegisterAddress& parsed);
  void CheckCount() const;

  uint16_t mTable = 0;
  uint16_t mRegister = 0;
  ModbusRequestDescriptor mDescriptor;
  uint32_t mUnitId = 0;
  std::vector<uint16_t> mSecretWords;
  int32_t mPosition = -1;
  uint8_t mScattered = 0;
  uint8_t mConfigWrite = 1;
};

using ModbusRegisterAddress = RegisterAddress;
// False for an invalid text, a unit outside 0-247 and 255, or a negative position.
bool ParseRegisterAddress(const ZRString& text, ModbusRegisterAddress& out);

// The most registers (or coils, tables 0 and 1) that one read or write of the table may carry.
uint16_t ModbusCountLimit(uint16_t table, bool read);

// The classic register address: a table digit (0, 1, 3 or 4) and up to five digits naming
// register 1 to 65536; what follows the sixth character is not looked at. False sets both to 0.
bool ParseModbusAddress(std::string_view text, uint16_t& table, uint16_t& zeroBasedRegister);

// "Response: (<count>) " and the bytes in hexadecimal, 32 to a line.
ZRString FormatResponseDump(uint32_t count, const uint8_t* bytes);

}  // namespace XLVYR
