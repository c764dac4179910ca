/*
 * Translates between ModbusPdu structures and the bytes of Modbus requests and replies. Encoding
 * derives the function code from the kind, table number and single-write flag, then writes the
 * fields that function needs. Decoding starts from a function code the caller has already put in
 * the reply, with the buffer placed just after it, and fills in kind, table, count and values.
 * Small byte and word helpers advance the buffer position and report lack of room, which the two
 * main functions turn into status codes.
 */
#include "xlvyr/modbus/modbus_pdu.h"

namespace XLVYR {

namespace {

bool WriteByte(ByteBuffer& out, uint8_t value) {
  if (!out.Fits(1)) return false;
  out.data[out.position++] = value;
  return true;
}

bool ReadByte(ByteBuffer& in, uint8_t& value) {
  if (!in.Fits(1)) return false;
  value = in.data[in.position++];
  return true;
}

// Answers 0 when the position is past the end, where the subtraction would wrap to a huge number.
uint32_t Remaining(const ByteBuffer& in) {
  return in.position <= in.size ? in.size - in.position : 0;
}

// Answers 0 for a kind and table with no function. Tables and read functions cross over: table 4
// is read with function 3, table 3 with function 4. A read also loses a stray single-write flag.
uint8_t FunctionOf(ModbusPdu& pdu) {
  const bool single = (pdu.flags & kPduSingleWrite) != 0;
  switch (pdu.flags & kPduKindMask) {
    case kPduRead:
      pdu.flags &= ~kPduSingleWrite;
      switch (pdu.number) {
        case 0:
          return 1;
        case 1:
          return 2;
        case 3:
          return 4;
        case 4:
          return 3;
        default:
          return 0;
      }
    case kPduWrite:
      if (pdu.number == 0) return single ? 5 : 15;
      if (pdu.number == 4) return single ? 6 : 16;
      return 0;
    case kPduDiagnostics:
      return 8;
    case kPduFileRecordRead:
      return 20;
    case kPduScatteredRead:
      return 100;
    case kPduFunction101:
      return 101;
    default:
      return 0;
  }
}

// A null pointer is accepted only with a count of 0. On failure the words already written stay in
// the buffer.
bool WriteValues(ByteBuffer& out, const uint16_t* values, uint32_t count) {
  if (count > 0 && !values) return false;
  for (uint32_t i = 0; i < count; ++i) {
    if (!WriteUint16BE(out, values[i])) return false;
  }
  return true;
}

// Checks only the input; the caller must ensure that values has room for count words.
bool ReadValues(ByteBuffer& in, uint16_t* values, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    if (!ReadUint16BE(in, values[i])) return false;
  }
  return true;
}

// Replaces the kind bits and keeps the other flags.
void SetKind(ModbusPdu& pdu, uint32_t kind) {
  pdu.flags = (pdu.flags & ~kPduKindMask) | kind;
}

}  // namespace

// Sets the function code and flags in pdu as a side effect. A failure can leave part of the
// request in the buffer, so its bytes are usable only after kPduOk.
int32_t EncodeModbusPdu(ModbusPdu& pdu, ByteBuffer& out) {
  const uint8_t function = FunctionOf(pdu);
  if (function == 0) return kPduCannotEncode;
  pdu.functionCode = function;
  (void)WriteByte(out, function);  // without room the next write fails
  pdu.flags |= kPduRegisterValues;
  bool ok = false;
  switch (function) {
    case 1:
    case 2:
    case 3:
    case 4: {
      const uint16_t limit = function <= 2 ? kMaxReadCoils : kMaxReadRegisters;
      ok = pdu.count <= limit && WriteUint16BE(out, pdu.start) && WriteUint16BE(out, pdu.count);
      break;
    }
    case 5:
      if (!pdu.data) return kPduCannotEncode;
      // Function 5 knows two values on the wire, so any non-zero word becomes 0xFF00. The caller's
      // own data is changed.
      pdu.data[0] = pdu.data[0] != 0 ? 0xFF00 : 0x0000;
      ok = WriteUint16BE(out, pdu.start) && WriteUint16BE(out, pdu.data[0]);
      break;
    case 6:
      ok = pdu.data && WriteUint16BE(out, pdu.start) && WriteUint16BE(out, pdu.data[0]);
      break;
    case 15: {
      pdu.flags &= ~kPduRegisterValues;
      // Rounds up to whole bytes: 10 coils give (9 >> 3) + 1 = 2. Zero is handled apart because
      // count - 1 would wrap.
      const uint32_t bytes = pdu.count == 0 ? 0 : ((pdu.count - 1u) >> 3) + 1;
      ok = pdu.count <= kMaxWriteCoils && (pdu.count == 0 || pdu.data) &&
           WriteUint16BE(out, pdu.start) && WriteUint16BE(out, pdu.count) &&
           WriteByte(out, static_cast<uint8_t>(bytes));
      for (uint32_t b = 0; ok && b < bytes; ++b) {
        uint8_t packed = 0;
        for (uint32_t bit = 0; bit < 8; ++bit) {
          const uint32_t i = b * 8 + bit;
          // The first coil goes into the lowest bit. The range test comes first, so data is not
          // read past its end, and the spare bits of the last byte stay 0.
          if (i < pdu.count && pdu.data[i] != 0) packed |= static_cast<uint8_t>(1u << bit);
        }
        ok = WriteByte(out, packed);
      }
      break;
    }
    case 16:
      // The byte count is one byte: a longer write cannot be expressed.
      ok = pdu.count <= kMaxWriteRegisters && WriteUint16BE(out, pdu.start) &&
           WriteUint16BE(out, pdu.count) && WriteByte(out, static_cast<uint8_t>(pdu.count * 2)) &&
           WriteValues(out, pdu.data, pdu.count);
      break;
    case 8:
      ok = WriteUint16BE(out, pdu.number) && WriteUint16BE(out, pdu.start);
      break;
    case 20:
      // The leading 7 counts the bytes that follow it: one single byte and three 16-bit words.
      ok = WriteByte(out, 7) && WriteByte(out, 6) && WriteUint16BE(out, pdu.number) &&
           WriteUint16BE(out, static_cast<uint16_t>(pdu.record)) && WriteUint16BE(out, pdu.count);
      break;
    case 100:
      // The length covers the two single bytes after it and the addresses: three addresses give 2
      // * 3 + 2 = 8.
      ok = pdu.count <= kMaxScatteredAddresses &&
           WriteByte(out, static_cast<uint8_t>(2 * pdu.count + 2)) && WriteByte(out, 4) &&
           WriteByte(out, static_cast<uint8_t>(pdu.number)) &&
           WriteValues(out, pdu.data, pdu.count);
      break;
    case 101: {
      if (!pdu.data) return kPduCannotEncode;
      // The low word comes first in data: 0x5678 followed by 0x1234 is sent as 0x12345678. Data
      // must hold two words whatever the count says.
      const uint32_t value = (uint32_t{pdu.data[1]} << 16) | pdu.data[0];
      ok = WriteByte(out, static_cast<uint8_t>(pdu.number >> 8)) &&
           WriteByte(out, static_cast<uint8_t>(pdu.number)) && WriteUint32BE(out, value) &&
           WriteByte(out, static_cast<uint8_t>(pdu.count));
      break;
    }
    default:
      break;
  }
  return ok ? kPduOk : kPduCannotEncode;
}

// Byte counts must match the remaining bytes exactly in the normal read replies, so both truncated
// replies and trailing bytes are refused. kPduOk means the reply was understood, not that the
// device did what was asked: exception replies give it too.
int32_t DecodeModbusPdu(ModbusPdu& reply, ByteBuffer& in, uint8_t requestFunction) {
  reply.flags = (reply.flags & ~kPduSingleWrite) | kPduRegisterValues;
  const uint8_t function = reply.functionCode;
  if (function & 0x80) {
    // An exception reply answers only the function that was asked.
    if ((function & 0x7F) != (requestFunction & 0x7F)) return kPduShortReply;
    uint8_t code = 0;
    // The exception code replaces the low byte of number. If the byte is missing, number stays as
    // it was; the high bit of functionCode still marks the exception.
    if (ReadByte(in, code)) reply.number = static_cast<uint16_t>((reply.number & 0xFF00) | code);
    return kPduOk;
  }
  uint8_t n = 0;
  switch (function) {
    case 1:
    case 2: {
      SetKind(reply, kPduRead);
      reply.number = function == 1 ? 0 : 1;
      reply.flags &= ~(kPduSingleWrite | kPduRegisterValues);
      if (!ReadByte(in, n) || Remaining(in) != n) return kPduShortReply;
      uint32_t stored = 0;
      // The reply does not tell how many coils were asked for, so the padding bits are stored as
      // well: 10 coils arrive in 2 bytes and give a count of 16.
      for (uint32_t b = 0; b < n && stored < kMaxDecodedCoils; ++b) {
        const uint8_t bits = in.data[in.position++];
        for (uint32_t bit = 0; bit < 8 && stored < kMaxDecodedCoils; ++bit) {
          reply.data[stored++] = (bits >> bit) & 1;
        }
      }
      reply.count = static_cast<uint16_t>(stored);
      return kPduOk;
    }
    case 3:
    case 4:
      SetKind(reply, kPduRead);
      reply.number = function == 3 ? 4 : 3;
      // Each register takes two bytes, so an odd length is refused. The largest even length, 254,
      // needs room for 127 words in data.
      if (!ReadByte(in, n) || n % 2 != 0 || Remaining(in) != n) return kPduShortReply;
      reply.count = n / 2;
      return ReadValues(in, reply.data, reply.count) ? kPduOk : kPduShortReply;
    case 5:
    case 6:
      SetKind(reply, kPduWrite);
      reply.number = function == 5 ? 0 : 4;
      reply.flags |= kPduSingleWrite | kPduRegisterValues;
      reply.count = 1;
      return ReadUint16BE(in, reply.start) && ReadUint16BE(in, reply.data[0]) ? kPduOk
                                                                              : kPduShortReply;
    case 15:
    case 16:
      SetKind(reply, kPduWrite);
      reply.number = function == 15 ? 0 : 4;
      // These replies repeat only the start and the count, so data is left alone.
      return ReadUint16BE(in, reply.start) && ReadUint16BE(in, reply.count) ? kPduOk
                                                                            : kPduShortReply;
    case 8:
      SetKind(reply, kPduDiagnostics);
      return ReadUint16BE(in, reply.number) && ReadUint16BE(in, reply.start) ? kPduOk
                                                                             : kPduShortReply;
    case 20: {
      SetKind(reply, kPduFileRecordRead);
      uint8_t skipped = 0;
      if (!ReadByte(in, skipped) || !ReadByte(in, n) || !ReadByte(in, skipped)) {
        return kPduShortReply;
      }
      // This length includes the byte just skipped: two registers give n = 5 with 4 bytes
      // remaining.
      if (n == 0 || (n - 1) % 2 != 0 || Remaining(in) != n - 1u) return kPduShortReply;
      reply.count = (n - 1) / 2;
      return ReadValues(in, reply.data, reply.count) ? kPduOk : kPduShortReply;
    }
    case 100: {
      SetKind(reply, kPduScatteredRead);
      uint8_t skipped = 0, transmission = 0;
      // The length includes the two bytes read next, so n = 8 leaves three words. Once this test
      // has passed, those two reads cannot fail.
      if (!ReadByte(in, n) || n < 2 || n % 2 != 0 || Remaining(in) != n) return kPduShortReply;
      (void)ReadByte(in, skipped);
      (void)ReadByte(in, transmission);
      reply.number = transmission;
      reply.count = (n - 2) / 2;
      return ReadValues(in, reply.data, reply.count) ? kPduOk : kPduShortReply;
    }
    case 101: {
      SetKind(reply, kPduFunction101);
      // Data is filled as bytes here, not as register words: the length first, then the payload.
      auto* bytes = reinterpret_cast<uint8_t*>(reply.data);
      // Judged by the size of the whole buffer, not by what remains. A short reply is stored as a
      // length of 1 and a single byte.
      if (in.size < 8) {
        bytes[0] = 1;
        uint8_t next = 0;
        if (ReadByte(in, next)) bytes[1] = next;
        reply.count = 1;
        return kPduOk;
      }
      if (!ReadByte(in, n) || Remaining(in) != n) return kPduShortReply;
      bytes[0] = n;
      for (uint32_t i = 0; i < n; ++i) bytes[1 + i] = in.data[in.position++];
      // The words needed for the length byte and n payload bytes, rounded up: both n = 4 and n = 5
      // give 3. The longest reply, n = 255, takes 128 words.
      reply.count = static_cast<uint16_t>((n + 2) / 2);
      return kPduOk;
    }
    default:
      return kPduUnsupportedFunction;
  }
}

}  // namespace XLVYR
