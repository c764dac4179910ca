// Modbus input from outside: the first byte chooses between an address text from a map file and a
// meter's reply PDU, which is decoded against the request of every function code, and whose
// values then go through every value format.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "tools/zrxmsg.h"
#include "xlvyr/modbus/kt2610_formatter.h"
#include "xlvyr/modbus/modbus_formatter.h"
#include "xlvyr/modbus/modbus_pdu.h"
#include "xlvyr/modbus/modbus_request.h"

namespace {

void ParseAddress(const uint8_t* data, size_t size) {
  const ZRString text = ZRString::FromBytes(static_cast<uint32_t>(size), data);
  try {
    auto r = XLVYR::ModbusRequest::Read(text, XLVYR::MBF_U16_21, 1, 0xFFFF, false, 0);
    (void)r->Position();
  } catch (const ZRXmsg&) {
  }
}

void DecodeReply(const uint8_t* data, size_t size) {
  if (size == 0 || size > 260) return;
  static const uint8_t kFunctions[] = {1, 2, 3, 4, 5, 6, 8, 15, 16, 20, 100, 101};
  for (uint8_t request : kFunctions) {
    std::vector<uint8_t> bytes(data, data + size);
    std::vector<uint16_t> values(XLVYR::kModbusReplyValues);
    XLVYR::ModbusPdu reply;
    reply.data = values.data();
    reply.functionCode = bytes[0];
    ByteBuffer in(bytes.data(), static_cast<uint32_t>(bytes.size()), 1);
    if (XLVYR::DecodeModbusPdu(reply, in, request) != XLVYR::kPduOk) continue;
    if (in.position > in.size) __builtin_trap();
    // Writes and diagnostics echo numbers; the other replies count the values they stored.
    const uint32_t kind = reply.flags & XLVYR::kPduKindMask;
    if (kind == XLVYR::kPduWrite || kind == XLVYR::kPduDiagnostics) continue;
    if (reply.count > XLVYR::kModbusReplyValues) __builtin_trap();
    if (request != bytes[0]) continue;
    // The formats read the values the reply holds and no more: a copy of exactly that many
    // makes a read past them visible to the address sanitizer.
    std::unique_ptr<uint16_t[]> exact(new uint16_t[reply.count]);
    std::copy(values.begin(), values.begin() + reply.count, exact.get());
    for (int32_t format = 0; format <= XLVYR::MBF_DateTime3_IEC870_UTC; ++format) {
      XLVYR::ModbusDecodeRecord record;
      record.format = format;
      record.notAvailableCheck = (format & 1) != 0;
      record.notAvailableValue = values[0];
      record.mask = format % 3 == 0 ? 0xFF : 0xFFFFFFFF;
      (void)XLVYR::ModbusFormatter::Instance().Decode(exact.get(), reply.count, record);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (data[0] & 1) {
    DecodeReply(data + 1, size - 1);
  } else {
    ParseAddress(data + 1, size - 1);
  }
  return 0;
}
