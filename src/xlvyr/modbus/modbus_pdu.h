// The Modbus protocol data unit (function code and data, without unit id and checksum): the
// record that describes one message, its encoder into request bytes and its reply decoder. No
// state, no locks, no allocation.
#pragma once

#include <cstdint>

#include "tools/byteorder.h"

namespace XLVYR {

// Message kinds (bits 0-7 of the flags).
enum ModbusPduKind : uint32_t {
  kPduRead = 0,
  kPduWrite = 1,
  kPduDiagnostics = 2,
  kPduFileRecordRead = 3,
  kPduScatteredRead = 4,
  kPduFunction101 = 5,
};

inline constexpr uint32_t kPduKindMask = 0xFF;
inline constexpr uint32_t kPduSingleWrite = 0x100;     // function 5 or 6 instead of 15 or 16
inline constexpr uint32_t kPduRegisterValues = 0x200;  // data are 16-bit values, not bits

// The room for decoded values that a reply's record must supply.
inline constexpr uint32_t kModbusReplyValues = 256;

// The protocol's limits of one request.
inline constexpr uint16_t kMaxReadRegisters = 125;
inline constexpr uint16_t kMaxReadCoils = 2000;

// The most coil values the reply decoder stores; the bits of a reply past them are dropped, so
// no coil read asks for more (see ModbusCountLimit).
inline constexpr uint16_t kMaxDecodedCoils = 125;
inline constexpr uint16_t kMaxWriteRegisters = 123;
inline constexpr uint16_t kMaxWriteCoils = 1968;
inline constexpr uint16_t kMaxScatteredAddresses = 126;  // what the one-byte byte count holds

struct ModbusPdu {
  uint32_t flags = 0;
  uint8_t functionCode = 0;
  uint16_t count = 0;
  uint16_t* data = nullptr;
  uint16_t number = 0;  // table digit, transmission number, file number or sub-function
  uint16_t start = 0;
  uint32_t record = 0;
};

inline constexpr int32_t kPduOk = 1;
inline constexpr int32_t kPduUnsupportedFunction = -1;
inline constexpr int32_t kPduShortReply = -2;
inline constexpr int32_t kPduCannotEncode = -3;

// 1, or -3 for an unsupported kind or table, a count beyond the protocol's limits, or a buffer
// too small. Sets functionCode; may change flags bit 9 and, for function 5, data[0].
int32_t EncodeModbusPdu(ModbusPdu& pdu, ByteBuffer& out);

// The input stands just after the function code, which the caller has put into
// reply.functionCode; requestFunction is the function code of the request answered. reply.data
// must hold kModbusReplyValues values. 1 decoded; -1 function code not supported; -2 the reply
// is short, its byte count does not match the bytes received or is odd, or it is an exception
// reply to another function.
int32_t DecodeModbusPdu(ModbusPdu& reply, ByteBuffer& in, uint8_t requestFunction);

}  // namespace XLVYR
