/*
 * Turns a register address and a format into a checked read or write request, and the words of a
 * reply into that request's response. A factory moves the descriptor into the request, then takes
 * unit, table, register and position from the address, and checks the count last, because the
 * limit depends on the table. A file record read has no register address and goes through neither
 * step. When the reply is in, the request builds its own response from its descriptor: a number, a
 * text or an error word. A malformed address or an excessive count raises ZRXmsg, so the caller
 * gets no request.
 */
#include "xlvyr/modbus/modbus_request.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "tools/format.h"
#include "tools/strtol32.h"
#include "tools/zrxmsg.h"
#include "xlvyr/modbus/modbus_formatter.h"
#include "xlvyr/modbus/modbus_pdu.h"

namespace XLVYR {

namespace {

bool ValidUnitId(int32_t unit) {
  return (unit >= 0 && unit <= 247) || unit == 255;
}

bool IsAsciiFormat(int32_t format) {
  return format == MBF_ASCII || format == MBF_ASCII_Reverse;
}

}  // namespace

double ModbusResponse::GetValue() const {
  if (mKind == 0) return mValue;
  // Two bytes must be present before the copy below, which would otherwise read past the end of
  // the text.
  if (mText.Length() < 2) throw ZRXmsg("Bad index range");
  if (mFormat < MBF_ASCII || mFormat > MBF_U16_12_ARRAY) {
    throw ZRXmsg("Unsupported Modbus conversion");
  }
  uint16_t first = 0;
  // Copied bytewise because the text's data need not be aligned for a 16-bit read; the value comes
  // out in the host's byte order.
  std::memcpy(&first, mText.Data(), sizeof first);
  return first;
}

ZRString ModbusResponse::GetText() const {
  // In the other formats a byte 0x20 can be part of a value, so their data are returned unchanged.
  if (!IsAsciiFormat(mFormat)) return mText;
  const std::string_view text = mText.View();
  const size_t first = text.find_first_not_of(' ');
  // A text of blanks alone ends here; going on with npos as the start would make substr throw.
  if (first == std::string_view::npos) return ZRString();
  const size_t last = text.find_last_not_of(' ');
  return ZRString(text.substr(first, last - first + 1));
}

// Taken over, not copied: the address's count is shared with the map by every request.
ModbusRequest::ModbusRequest(ModbusRequestDescriptor descriptor, bool configWrite)
    : mDescriptor(std::move(descriptor)), mConfigWrite(configWrite ? 1 : 0) {}

IRefPtr<ModbusRequest> ModbusRequest::Read(const ZRString& address, int32_t format,
                                           uint16_t registerCount, uint32_t mask,
                                           bool notAvailableCheck, uint32_t notAvailableValue) {
  return Read(address, nullptr, format, registerCount, mask, notAvailableCheck, notAvailableValue);
}

IRefPtr<ModbusRequest> ModbusRequest::Read(const ZRString& address, const RegisterAddress* parsed,
                                           int32_t format, uint16_t registerCount, uint32_t mask,
                                           bool notAvailableCheck, uint32_t notAvailableValue) {
  IRefPtr<ModbusRequest> r(
      new ModbusRequest(ModbusRequestDescriptor::Read(address, format, mask, registerCount,
                                                      notAvailableCheck, notAvailableValue),
                        true));
  // The caller's parsed address spares a second parse but is not compared with the text, which
  // stays in the descriptor for messages and traces.
  if (parsed) {
    r->SetAddress(*parsed);
  } else {
    r->ParseAddress();
  }
  r->CheckCount();
  return r;
}

IRefPtr<ModbusRequest> ModbusRequest::ValueWrite(const ZRString& address, int32_t format,
                                                 double value, uint16_t registerCount,
                                                 uint32_t mask, bool configWrite) {
  IRefPtr<ModbusRequest> r(new ModbusRequest(
      ModbusRequestDescriptor::ValueWrite(address, format, mask, value, registerCount),
      configWrite));
  r->ParseAddress();
  r->CheckCount();
  return r;
}

IRefPtr<ModbusRequest> ModbusRequest::StringWrite(const ZRString& address, int32_t format,
                                                  const ZRString& text, uint16_t registerCount,
                                                  bool configWrite) {
  IRefPtr<ModbusRequest> r(new ModbusRequest(
      ModbusRequestDescriptor::TextWrite(address, format, text, registerCount), configWrite));
  r->ParseAddress();
  r->CheckCount();
  return r;
}

IRefPtr<ModbusRequest> ModbusRequest::RawWrite(const ZRString& address, int32_t format,
                                               const uint16_t* words, uint16_t registerCount,
                                               bool configWrite) {
  // Two bytes a word, widened to 32 bits first. Null words give an empty text while registerCount
  // keeps its value. StringWrite then does the address and count checks.
  const ZRString bytes = words ? ZRString::FromBytes(uint32_t{registerCount} * 2, words) : "";
  return StringWrite(address, format, bytes, registerCount, configWrite);
}

IRefPtr<ModbusRequest> ModbusRequest::FileRecordRead(uint16_t fileNumber, uint32_t recordNumber,
                                                     uint16_t recordLength, uint32_t unitId) {
  IRefPtr<ModbusRequest> r(new ModbusRequest(
      ModbusRequestDescriptor::FileRecordRead(fileNumber, recordNumber, recordLength), true));
  // Table and register stay 0 and the position -1; the unit is stored as given, without the range
  // check that a parsed address gets.
  r->mUnitId = unitId;
  return r;
}

void ModbusRequest::ParseAddress() {
  ModbusRegisterAddress parsed;
  if (!ParseRegisterAddress(mDescriptor.address, parsed)) {
    throw ZRXmsg(ZRString("Invalid Modbus Register Address '") + mDescriptor.address + "'");
  }
  SetAddress(parsed);
}

void ModbusRequest::SetAddress(const RegisterAddress& parsed) {
  mUnitId = parsed.unitId;
  mTable = parsed.table;
  mRegister = parsed.zeroBasedRegister;
  mPosition = parsed.position;
}

void ModbusRequest::CheckCount() const {
  const bool coils = mTable == 0 || mTable == 1;
  // Needs mTable, so the address must be set before this runs; with the default table 0 a register
  // request would be held to the coil limits.
  const uint16_t limit = ModbusCountLimit(mTable, IsRead());
  const uint16_t count = mDescriptor.registerCount;
  // A count equal to the limit passes, and so does 0. A read of 126 coils is refused with the
  // limit 125, a write of 124 registers with the limit 123.
  if (count <= limit) return;
  const bool decoded = coils && IsRead();
  throw ZRXmsg(ZRString("Modbus ") + (IsRead() ? "read" : "write") + " of " + ULongToString(count) +
               (coils ? " coils" : " registers") +
               (decoded ? " exceeds the limit of one decoded reply of "
                        : " exceeds the protocol's limit of ") +
               ULongToString(limit));
}

IRefPtr<ModbusResponse> ModbusRequest::MakeWriteResponse(double value) const {
  return new ModbusResponse(0, value, 0, 0, ZRString());
}

IRefPtr<ModbusResponse> ModbusRequest::MakeErrorResponse(uint16_t code) const {
  // The flag keeps the error word nonzero even for code 0, so Error() != 0 marks a failure: code 2
  // gives 0xFFFF0002, code 0 gives 0xFFFF0000. The -1.0 is only a filler value.
  return new ModbusResponse(kModbusErrorFlag | code, -1.0, 0, 0, ZRString());
}

IRefPtr<ModbusResponse> ModbusRequest::MakeDataResponse(const uint16_t* words,
                                                        uint32_t available) const {
  const uint16_t count = mDescriptor.registerCount;
  // Checked before decoding, since the formatter gets the count but not how many words are really
  // there.
  if (!words || available < count) throw ZRXmsg("Bad index range");
  ModbusDecodeRecord record;
  record.format = mDescriptor.format;
  record.mask = mDescriptor.mask;
  record.notAvailableCheck = mDescriptor.notAvailableCheck != 0;
  record.notAvailableValue = static_cast<double>(mDescriptor.notAvailableValue);
  if (!ModbusFormatter::Instance().Decode(words, count, record)) {
    throw ZRXmsg("Unsupported Modbus conversion");
  }
  // The registers hold the configured "not available" value or were otherwise found invalid: the
  // answer is error word 0xFFFF0100, not a number that could pass for a measurement.
  if (!record.valid) {
    return new ModbusResponse(kModbusErrorFlag | kModbusNotAvailableCode, -1.0, 0,
                              mDescriptor.format, ZRString());
  }
  if (record.kind == 1) return new ModbusResponse(0, -1.0, 1, mDescriptor.format, record.text);
  return new ModbusResponse(0, record.number, 0, mDescriptor.format, ZRString());
}

uint16_t ModbusCountLimit(uint16_t table, bool read) {
  const bool coils = table == 0 || table == 1;
  // A coil read is limited by what its reply decodes into, below the protocol's limit.
  if (read) return coils ? kMaxDecodedCoils : kMaxReadRegisters;
  return coils ? kMaxWriteCoils : kMaxWriteRegisters;
}

// Read in place, without a lower-case copy: only the position marker has a case ("p" or "P"),
// and every read of the text stops at a character that is not a digit.
bool ParseRegisterAddress(const ZRString& address, ModbusRegisterAddress& out) {
  // Clears what an earlier use left in out. After a false return out may be partly filled, for
  // instance with the unit alone.
  out = ModbusRegisterAddress();
  std::string_view rest = address.View();
  const size_t colon = rest.find(':');
  if (colon != std::string_view::npos) {
    // The unit prefix counts only when its number ends exactly at the colon.
    const StrToLong32Result unit = StrToLong32(address.Data());
    // For "5:400001p3" the number ends at index 1, where the colon is, so the unit is 5 and
    // "400001p3" remains: table 4, zero-based register 0, position 3. If the number ends
    // elsewhere, the whole text goes on as the register address.
    if (unit.consumed == colon) {
      if (!ValidUnitId(unit.value)) return false;
      out.unitId = static_cast<uint32_t>(unit.value);
      rest.remove_prefix(colon + 1);
    }
  }
  // Looks at up to six characters and requires digits after the first, so a position marker can
  // stand only behind a full five-digit number: "400001p3" passes, "40001p3" does not.
  if (!ParseModbusAddress(rest, out.table, out.zeroBasedRegister)) return false;
  const size_t p = rest.find_first_of("pP");
  if (p != std::string_view::npos) {
    // rest ends where the address's characters end, at their terminating zero.
    out.position = StrToLong32(rest.data() + p + 1).value;
    if (out.position < 0) return false;
  }
  return true;
}

bool ParseModbusAddress(std::string_view text, uint16_t& table, uint16_t& zeroBasedRegister) {
  table = 0;
  zeroBasedRegister = 0;
  if (text.size() < 2) return false;
  const char t = text[0];
  if (t != '0' && t != '1' && t != '3' && t != '4') return false;
  uint32_t number = 0;
  // Stopping after five digits keeps the number at 99999 or less, so the sum cannot overflow.
  // Shorter numbers are accepted: "40001" and "400001" both name register 1 of table 4.
  for (size_t i = 1; i < text.size() && i <= 5; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    number = number * 10 + static_cast<uint32_t>(text[i] - '0');
  }
  // Zero must go before the subtraction below, which would wrap. The top value 65536 becomes 65535
  // and just fits 16 bits.
  if (number < 1 || number > 65536) return false;
  table = static_cast<uint16_t>(t - '0');
  zeroBasedRegister = static_cast<uint16_t>(number - 1);
  return true;
}

ZRString FormatResponseDump(uint32_t count, const uint8_t* bytes) {
  ZRString dump = ZRString("Response: (") + ULongToString(count) + ") ";
  // The count still appears in the text when there are no bytes to show.
  if (!bytes) return dump;
  for (uint32_t i = 0; i < count; ++i) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", bytes[i]);
    dump.Append(hex, 2);
    dump.Append(i == 0 || i % 32 != 0 ? ' ' : '\n');
  }
  return dump;
}

}  // namespace XLVYR
