/*
 * Carries the messages of a Modbus transaction out and spreads their replies over the requests.
 * GetFrame encodes one message; SetReply takes the outcome of its exchange, has CheckReply decode
 * it and compare it with the message, lets Gather store scattered values, and has Answer build the
 * responses. A scattered request may need several messages, so its placement keeps values between
 * calls until it is full. A request that has a response is not answered again. A failed link, an
 * exception or a wrong size becomes an error response, while a reply that CheckReply throws on
 * leaves its requests unanswered.
 */
#include "xlvyr/modbus/modbus_transaction.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "tools/clock.h"
#include "tools/fast_cast.h"
#include "tools/format.h"
#include "tools/timetext.h"
#include "tools/zrxmsg.h"
#include "xlvyr/modbus/modbus_formatter.h"

namespace XLVYR {

namespace {

// Shared by the transactions of the whole process, hence atomic. It counts the replies that passed
// SetReply's checks, and wraps to 0 after 65535.
std::atomic<uint16_t> gReplyCounter{0};

uint32_t Kind(const ModbusPdu& pdu) {
  return pdu.flags & kPduKindMask;
}

// Local time by the module's own conversion, so that it follows the host's zone; "??" and the
// seconds when the local time is not known.
ZRString LocalTimeText() {
  // Rounded down to whole seconds, so the time shown is never ahead of the clock.
  const int64_t now = static_cast<int64_t>(std::floor(NowUnixSeconds()));
  const std::tm* local = nullptr;
  try {
    local = LocalTime(now, 1);
  } catch (const Platform::ComError&) {
  }
  char text[32];
  const int n = local ? static_cast<int>(std::strftime(text, sizeof text, "%Y%m%dT%H%M%S", local))
                      : std::snprintf(text, sizeof text, "??%lld", static_cast<long long>(now));
  return ZRString::FromBytes(static_cast<uint32_t>(n), text);
}

ZRString Hex4(uint32_t value) {
  char text[16];
  // At least four digits, more when the value needs them: 0x2A gives "002A", 0x12345 gives
  // "12345".
  std::snprintf(text, sizeof text, "%.4X", value);
  return ZRString(text);
}

const char* StatusLabel(XL::ResponseStatus status) {
  switch (status) {
    case XL::ResponseOkay:
      return "RX:ResponseOkay";
    case XL::ResponseTimeout:
      return "RX:ResponseTimeout";
    case XL::ResponseBadPacket:
      return "RX:ResponseBadPacket";
    case XL::ResponseSiteNotConnected:
      return "RX:ResponseSiteNotConnected";
    case XL::ResponseSiteNotResponding:
      return "RX:ResponseSiteNotResponding";
    case XL::ResponseNone:
      return "RX:ResponseNone";
    default:
      return "RX:Unknown";
  }
}

const char* ExceptionLabel(uint8_t code) {
  switch (code) {
    case 1:
      return "RX:MB_EC_ILLEGAL_FUNCTION";
    case 2:
      return "RX:MB_EC_ILLEGAL_DATA_ADDRESS";
    case 3:
      return "RX:MB_EC_ILLEGAL_DATA_VALUE";
    case 4:
      return "RX:MB_EC_SLAVE_DEVICE_FAILURE";
    case 5:
      return "RX:MB_EC_ACKNOWLEDGE";
    case 6:
      return "RX:MB_EC_SLAVE_DEVICE_BUSY";
    case 7:
      return "RX:MB_EC_NEGATIVE_ACKNOWLEDGE";
    case 8:
      return "RX:MB_EC_MEMORY_PARITY_ERROR";
    case 10:
      return "RX:MB_EC_GATEWAY_UNAVAILABLE";
    case 11:
      return "RX:MB_EC_GATEWAY_DEVICE_NO_RESP";
    default:
      return "RX:Unknown";
  }
}

// The function code that the message's request frame carries; 0 when it cannot be built.
uint8_t FunctionOf(const ModbusMessage& message) {
  // The encoder sets functionCode and may change flags, so it works on a copy. The copy is
  // shallow: data still points at the message's own words. Encoding again is needed because the
  // kind alone does not tell, for example, function 6 from 16.
  ModbusPdu copy = message.pdu;
  uint8_t scratch[256];
  ByteBuffer out(scratch, sizeof scratch);
  return EncodeModbusPdu(copy, out) == kPduOk ? copy.functionCode : 0;
}

}  // namespace

Diagnostic::Trace& ModbusTransactionTrace() {
  // Created on first use and never deleted, so that code running during shutdown can still trace.
  static Diagnostic::Trace* trace = new Diagnostic::Trace("TXMOD", ":");
  return *trace;
}

uint16_t ModbusReplyCount() {
  return gReplyCounter.load(std::memory_order_relaxed);
}

// One reply, decoded.
struct ModbusTransaction::Reply {
  XL::ResponseStatus status = XL::ResponseOkay;
  // CheckReply points pdu.data at the values array below. A copied Reply would still refer to the
  // array of the original, so it is passed on by reference.
  ModbusPdu pdu;
  // Only the words that arrived are ever read (available of them): not cleared first.
  uint16_t values[kModbusReplyValues];
  bool exception = false;
  uint8_t code = 0;
  // The reply does not carry the words its message asked for: a bad packet for its requests.
  bool bad = false;
  // Stays 0 for an exception or a failed exchange, so no word of such a reply can be taken as
  // data.
  uint32_t available = 0;  // values that answer the message, from its first register
};

ModbusTransaction::ModbusTransaction(XL::Transaction* parent)
    : XL::SerialTransaction(parent), mTimeText(&LocalTimeText) {
  mMessages.reserve(11);
  mAnswered.reserve(11);
  mPlacements.reserve(32);
}

ModbusTransaction::~ModbusTransaction() = default;

std::vector<uint16_t> ModbusTransaction::AnsweringMessages(size_t requestIndex) const {
  // A request without a placement yields an empty list, not an error.
  if (requestIndex >= mPlacements.size()) return {};
  return mPlacements[requestIndex].messages.ToVector();
}

ModbusResponse* ModbusTransaction::GetModbusResponse(size_t requestIndex) const {
  if (requestIndex >= RequestCount()) return nullptr;
  return FastCast<ModbusResponse>(GetResponse(requestIndex));
}

int32_t ModbusTransaction::GetSubAddress(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= mMessages.size()) {
    throw ZRXmsg("Invalid Modbus transaction index");
  }
  return mMessages[index].unitId;
}

bool ModbusTransaction::GetFrame(int32_t index, std::vector<uint8_t>& bytes) {
  if (index < 0 || static_cast<size_t>(index) >= mMessages.size()) {
    throw ZRXmsg("Invalid Modbus transaction index");
  }
  ModbusMessage& m = mMessages[index];
  // Set again right before encoding, because the pointer does not follow the vector when a message
  // is copied or its data reallocated. FunctionOf later encodes from the same pointer.
  m.pdu.data = m.data.empty() ? nullptr : m.data.data();
  bytes.assign(256, 0);
  ByteBuffer out(bytes.data(), static_cast<uint32_t>(bytes.size()));
  if (EncodeModbusPdu(m.pdu, out) != kPduOk) {
    // The caller's vector is emptied before the throw, so no half-built frame is left in it.
    bytes.clear();
    throw ZRXmsg("Could not build Modbus packet");
  }
  bytes.resize(out.position);
  if (m.secretWords.empty()) {
    TraceFrame("TX", bytes.data(), bytes.size());
    return true;
  }
  // The written words follow the function code and address, and for a multiple write the count
  // and the byte count.
  const size_t first = (m.pdu.flags & kPduSingleWrite) ? 3 : 6;
  std::vector<bool> hidden(bytes.size(), false);
  for (uint16_t word : m.secretWords) {
    // Word 1 of a multiple write hides bytes 8 and 9 (6 + 2 * 1 and the next). Words past the
    // frame's end are ignored. The mask affects the trace alone; the frame returned keeps the real
    // bytes.
    for (size_t b = first + 2 * size_t{word}; b < first + 2 * size_t{word} + 2; ++b)
      if (b < hidden.size()) hidden[b] = true;
  }
  TraceFrame("TX", bytes.data(), bytes.size(), &hidden);
  return true;
}

void ModbusTransaction::CheckReply(const ModbusMessage& message, Reply& reply, const uint8_t* bytes,
                                   int32_t length) {
  const auto size = static_cast<uint32_t>(length);
  // SetReply has made sure that there is at least one byte. Since the function code is taken here,
  // the buffer below starts at position 1, where the decoder expects to begin.
  reply.pdu.functionCode = bytes[0];
  reply.pdu.data = reply.values;
  // The decoder only reads through the buffer.
  ByteBuffer in(const_cast<uint8_t*>(bytes), size, 1);
  const int32_t decoded = DecodeModbusPdu(reply.pdu, in, FunctionOf(message));
  if (decoded == kPduUnsupportedFunction) throw ZRXmsg("Modbus Function Code is not supported");
  if (decoded != kPduOk) {
    throw ZRXmsg(ZRString("Invalid Modbus response - Could not decode. ") +
                 FormatResponseDump(size, bytes));
  }
  // The top bit of the function code marks an exception reply. It carries no data, so it must
  // leave before the kind and size comparisons.
  if (bytes[0] & 0x80) {
    reply.exception = true;
    reply.code = static_cast<uint8_t>(reply.pdu.number & 0xFF);
    TraceFrame(ExceptionLabel(reply.code), bytes, size);
    return;
  }
  const uint32_t kind = Kind(message.pdu);
  // A reply of another kind cannot belong to this message. The throw comes before a response is
  // set, so the requests remain open.
  if (Kind(reply.pdu) != kind) {
    TraceFrame("Mismatched Modbus function class", bytes, size);
    throw ZRXmsg("Mismatched Modbus function class");
  }
  // Compared in the low byte only; the number tells this reply from one to another scattered read.
  if (kind == kPduScatteredRead && (reply.pdu.number & 0xFF) != (message.pdu.number & 0xFF)) {
    TraceFrame("Mismatched Modbus scattered read transmission number", bytes, size);
    throw ZRXmsg("Mismatched Modbus scattered read transmission number");
  }
  // Only words that arrived answer a request: the reply must carry exactly what was asked.
  const uint16_t count = message.pdu.count;
  switch (kind) {
    case kPduRead: {
      const bool bits = message.pdu.number == 0 || message.pdu.number == 1;
      // Coils are packed eight to a byte, rounded up: 8 coils need (7 >> 3) + 1 = 1 byte, 10 need
      // (9 >> 3) + 1 = 2. Zero is handled apart because count - 1u would wrap. Registers take two
      // bytes each.
      const uint32_t expected = bits ? (count == 0 ? 0 : ((count - 1u) >> 3) + 1) : 2u * count;
      // The size test comes first, so that the byte count is read only if it arrived.
      reply.bad = size < 2 || bytes[1] != expected;
      break;
    }
    case kPduFileRecordRead:
    case kPduScatteredRead:
      reply.bad = reply.pdu.count != count;
      break;
    default:
      break;
  }
  // A coil reply is padded to whole bytes and may hold more bits than were asked for; the minimum
  // keeps the padding from counting as data.
  reply.available = std::min<uint32_t>(reply.pdu.count, count);
  if (reply.bad) {
    TraceFrame("RX:ResponseBadPacket", bytes, size);
    return;
  }
  TraceFrame("RX", bytes, size);
}

// Offers the reply's values to the scattered requests of the same unit, not just to those listed
// for this message. The message's data hold the register addresses it asked for, so data[j] is the
// address of values[j]. Must run before Answer, which looks at how full a placement is.
void ModbusTransaction::Gather(uint16_t index, const Reply& reply) {
  const ModbusMessage& message = mMessages[index];
  for (size_t i = mPlacements.size(); i-- > 0;) {
    Placement& placement = mPlacements[i];
    auto* request = i < RequestCount() ? FastCast<ModbusRequest>(GetRequest(i)) : nullptr;
    if (!request || !request->Scattered() || request->UnitId() != message.unitId) continue;
    const uint32_t lo = request->Register();
    const uint32_t size = static_cast<uint32_t>(placement.gathered.size());
    for (uint32_t j = 0; j < message.pdu.count && j < reply.available; ++j) {
      const uint32_t address = message.data[j];
      // The lower bound is tested first, because the unsigned difference would wrap below it. With
      // register 100 and four slots, address 102 goes to slot 2 and 104 is skipped.
      if (address < lo || address - lo >= size) continue;
      placement.gathered[address - lo] = reply.values[j];
      // A register that arrives twice overwrites its value but counts once; otherwise filled could
      // reach the full size with slots still missing.
      if (!placement.got[address - lo]) {
        placement.got[address - lo] = 1;
        ++placement.filled;
      }
    }
  }
}

// Builds one request's response, or returns null while a scattered request still lacks values. The
// tests are ordered: link failure, exception and bad size come before data are looked at, so one
// failed message answers a scattered request with an error at once, without waiting for its other
// messages.
IRefPtr<ModbusResponse> ModbusTransaction::Answer(const ModbusRequest& request,
                                                  Placement& placement, uint16_t index,
                                                  const Reply& reply, uint32_t tag) {
  const ModbusRequestDescriptor& d = request.Descriptor();
  const ModbusMessage& message = mMessages[index];
  const uint16_t* words = nullptr;
  IRefPtr<ModbusResponse> response;
  XL::ResponseStatus status = reply.status;
  if (reply.status != XL::ResponseOkay) {
    response = request.MakeErrorResponse(0);
  } else if (reply.exception) {
    // The status stays ResponseOkay, since the exchange itself worked; the meter's refusal shows
    // in the error word.
    response = request.MakeErrorResponse(reply.code);
  } else if (reply.bad) {
    response = request.MakeErrorResponse(0);
    status = XL::ResponseBadPacket;
  } else if (!d.read) {
    response = request.MakeWriteResponse(1.0);
  } else if (request.Scattered()) {
    if (placement.filled < placement.gathered.size()) return response;  // more to come
    words = placement.gathered.data();
    response = request.MakeDataResponse(words, static_cast<uint32_t>(placement.gathered.size()));
  } else {
    // Every offset is checked against the words that arrived.
    uint64_t offset = 0;
    bool fits = message.unitId == request.UnitId();
    if (d.fileRecord) {
      // A file record must match in file, record and length, so its words start at offset 0.
      fits = fits && Kind(message.pdu) == kPduFileRecordRead &&
             message.pdu.number == d.fileNumber && message.pdu.record == d.recordNumber &&
             message.pdu.count == d.registerCount;
    } else if (request.Position() != -1) {
      // A request with a position needs a message that starts exactly at its register; the
      // position is then the offset of its first word in the reply.
      fits =
          fits && message.pdu.number == request.Table() && message.pdu.start == request.Register();
      offset = static_cast<uint32_t>(request.Position());
    } else {
      fits =
          fits && message.pdu.number == request.Table() && message.pdu.start <= request.Register();
      // If the message starts above the register this difference wraps, but fits is then already
      // false and the offset is not used.
      offset = request.Register() - uint32_t{message.pdu.start};
    }
    // With a message from register 100 and 10 words available, a request for 2 registers at 104
    // has offset 4 and fits, as 6 <= 10; at 109 it would need 11 and gets a bad packet. The 64-bit
    // sum cannot wrap.
    if (fits && offset + d.registerCount <= reply.available) {
      words = reply.values + offset;
      response = request.MakeDataResponse(words, static_cast<uint32_t>(reply.available - offset));
    } else {
      response = request.MakeErrorResponse(0);
      status = XL::ResponseBadPacket;
    }
  }
  response->SetStatus(status);
  // A file record read has no register address to show. For an error response words may still be
  // null, which the trace prints as NULL.
  if (d.read && !d.fileRecord) TraceValue(request, *response, words, tag);
  return response;
}

void ModbusTransaction::SetReply(int32_t index, XL::ResponseStatus status, const uint8_t* bytes,
                                 int32_t length) {
  if (index < 0 || static_cast<size_t>(index) >= mMessages.size()) {
    throw ZRXmsg("Invalid Modbus transaction index");
  }
  // A negative length would turn into a huge unsigned size in the casts further down, and null
  // bytes must not be read.
  if (!bytes || length < 0) length = 0;
  const auto message = static_cast<uint16_t>(index);
  Reply reply;
  reply.status = status;
  if (status == XL::ResponseOkay) {
    // A link that reports success without a byte is an error, and CheckReply reads the first byte
    // unconditionally.
    if (length == 0) throw ZRXmsg("Invalid Modbus response - No Function Code");
    CheckReply(mMessages[message], reply, bytes, length);
  } else {
    // The bytes of a failed exchange are shown in the trace but not decoded.
    TraceFrame(StatusLabel(status), bytes, static_cast<size_t>(length));
  }
  // Checked for all open requests before the first response is set, so a mismatch leaves none of
  // them half done. The static_cast in the loop below relies on it.
  for (size_t i = 0; i < RequestCount(); ++i) {
    if (!GetResponse(i) && !FastCast<ModbusRequest>(GetRequest(i))) {
      throw ZRXmsg("Request/response mismatch");
    }
  }
  if (status == XL::ResponseOkay && !reply.exception && !reply.bad &&
      Kind(mMessages[message].pdu) == kPduScatteredRead) {
    Gather(message, reply);
  }
  // The cast repeats the counter's 16-bit wrap: after 65535 comes 0, not 65536. Reply 1234 gets
  // tag 234, and the value traces of one reply share their tag.
  const uint32_t tag = static_cast<uint16_t>(gReplyCounter.fetch_add(1) + 1) % 1000u;
  // Only the requests this message answers: another message's requests keep their own replies.
  const AnsweredRequests& answered = mAnswered[message];
  // Walks down from last to first, both included: for first 2 and last 4 it visits 4, 3 and 2. The
  // decrement happens before the second test, so i is already the index to be used there.
  for (size_t i = std::min(RequestCount(), answered.last + 1); i-- > 0 && i >= answered.first;) {
    if (GetResponse(i) || i >= mPlacements.size()) continue;
    Placement& placement = mPlacements[i];
    // The range from first to last can enclose requests that other messages serve.
    if (!placement.messages.Contains(message)) continue;
    auto& request = static_cast<ModbusRequest&>(*GetRequest(i));
    IRefPtr<ModbusResponse> response = Answer(request, placement, message, reply, tag);
    // Null means that a scattered request still waits for values; it stays open for a later
    // message.
    if (response) SetResponse(i, response.Get());
  }
}

bool ModbusTransaction::Tracing(uint32_t bit) const {
  return mConfig && (mConfig->TransactionConfiguration & bit) != 0;
}

void ModbusTransaction::TraceFrame(const char* label, const uint8_t* bytes, size_t length,
                                   const std::vector<bool>* hidden) {
  // Leaves before the text is built, so a transaction without frame tracing does not pay for it.
  if (!Tracing(kTraceFrames)) return;
  ZRString text = !label || *label == '\0' ? ZRString("EMPTY") : ZRString(label);
  text.Append(":");
  if (!bytes || length == 0) {
    text.Append("NULL");
  } else {
    for (size_t i = 0; i < length; ++i) {
      char hex[4];
      // The mask is indexed without a bounds check and must be at least length long; GetFrame
      // makes it exactly as long as the frame.
      if (hidden && (*hidden)[i]) {
        std::snprintf(hex, sizeof hex, i == 0 ? "**" : " **");
      } else {
        std::snprintf(hex, sizeof hex, i == 0 ? "%.2X" : " %.2X", bytes[i]);
      }
      text.Append(hex);
    }
  }
  text.Append(":");
  text.Append(mTimeText());
  // The configuration bit tested above decides about tracing, so the shared trace is switched on
  // here whatever its state. A read of 2 registers from zero-based register 100 shows as "TX:03 00
  // 64 00 02:" and the time.
  Diagnostic::Trace& trace = ModbusTransactionTrace();
  trace.SetEnabled(true);
  trace.Write(LongToString(GetDeviceID()), text);
}

// Writes one line with the parts divided by colons: address, count, format, mask, "not available"
// value, result, raw words, reply tag and time. The caller must have made sure that words, unless
// null, holds registerCount values.
void ModbusTransaction::TraceValue(const ModbusRequest& request, const ModbusResponse& response,
                                   const uint16_t* words, uint32_t tag) {
  if (!Tracing(kTraceValues)) return;
  const ModbusRequestDescriptor& d = request.Descriptor();
  ZRString text = d.address;
  text.Append(":");
  text.Append(ULongToString(d.registerCount));
  text.Append(":");
  text.Append(DescribeFormat(d.format));
  text.Append(":");
  text.Append(Hex4(d.mask));
  text.Append(":");
  text.Append(d.notAvailableCheck ? Hex4(d.notAvailableValue) : ZRString("--------"));
  text.Append(":");
  // Tested first, because an error response carries -1.0 as its value, which would look like a
  // reading. The code alone is shown: error word 0xFFFF0002 gives "EX=0002".
  if (response.Error() != 0) {
    text.Append("EX=");
    text.Append(Hex4(response.Error() & 0xFFFF));
  } else if (d.format == MBF_U16_21_ARRAY || d.format == MBF_U16_12_ARRAY) {
    // The elements are not repeated here, as the raw words follow in the next part.
    text.Append("ARRAY");
  } else if (response.Kind() == 1) {
    text.Append(response.GetData());
  } else {
    text.Append(DoubleToString(response.GetValue(), -1));
  }
  text.Append(":");
  if (!words || d.registerCount == 0) {
    text.Append("NULL");
  } else {
    for (uint32_t i = 0; i < d.registerCount; ++i) {
      if (i > 0) text.Append(" ");
      text.Append(Hex4(words[i]));
    }
  }
  char tagText[16];
  // Padded to three digits, so tag 7 reads ":007:"; the colons close the words and open the time.
  std::snprintf(tagText, sizeof tagText, ":%.3u:", tag);
  text.Append(tagText);
  text.Append(mTimeText());
  Diagnostic::Trace& trace = ModbusTransactionTrace();
  trace.SetEnabled(true);
  trace.Write(LongToString(GetDeviceID()), text);
}

}  // namespace XLVYR
