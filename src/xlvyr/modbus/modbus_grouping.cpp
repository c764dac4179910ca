// Placement of requests into Modbus messages: writes and file-record reads alone, dataset blocks
// read whole, contiguous reads merged first-fit, holding-register reads gathered into scattered
// reads. Frames go out in the order the messages were made: the placement never reorders.
#include <algorithm>
#include <atomic>

#include "tools/fast_cast.h"
#include "tools/format.h"
#include "tools/zrxmsg.h"
#include "xlvyr/modbus/modbus_formatter.h"
#include "xlvyr/modbus/modbus_transaction.h"

namespace XLVYR {

namespace {

constexpr uint16_t kContiguousLimit = 125;
constexpr uint16_t kScatteredLimit = 100;

// Its low 8 bits number a new scattered read; shared by all transactions of the process.
std::atomic<uint32_t> gTransmissionCounter{0};

// Computed in 32 bits so that a request past the register space shows: register 65535 with a count
// of 2 gives 65536 instead of wrapping to 0. The count must not be 0, or register 0 would give
// 0xFFFFFFFF.
uint32_t Last(const ModbusRequest& request) {
  return uint32_t{request.Register()} + request.Descriptor().registerCount - 1;
}

uint32_t Last(const ModbusPdu& pdu) {
  return uint32_t{pdu.start} + pdu.count - 1;
}

uint32_t Kind(const ModbusPdu& pdu) {
  return pdu.flags & kPduKindMask;
}

bool IsRead(const ModbusMessage& m, uint32_t unit, uint16_t table) {
  return m.unitId == unit && Kind(m.pdu) == kPduRead && m.pdu.number == table;
}

// A read message that holds lo..hi whole.
bool Covers(const ModbusMessage& m, uint32_t lo, uint32_t hi) {
  return m.pdu.count > 0 && m.pdu.start <= lo && Last(m.pdu) >= hi;
}

}  // namespace

// A configured maximum can only lower the limit: 60 gives 60, while 0, 200 or no configuration
// gives 125.
uint16_t ModbusTransaction::ContiguousLimit() const {
  const uint16_t max = mConfig ? mConfig->MaxRequestRegisters : 0;
  return max >= 1 && max <= kContiguousLimit ? max : kContiguousLimit;
}

// The same maximum also caps scattered reads: 60 gives 60, while 0, 110 or no configuration gives
// 100.
uint16_t ModbusTransaction::ScatteredLimit() const {
  const uint16_t max = mConfig ? mConfig->MaxRequestRegisters : 0;
  return max >= 1 && max < kScatteredLimit ? max : kScatteredLimit;
}

// Builds the request without adding it to the transaction; AddRequest does that separately.
IRefPtr<ModbusRequest> ModbusTransaction::CreateReadRequest(const ZRString& address, int32_t format,
                                                            uint16_t registerCount, uint32_t mask,
                                                            bool notAvailableCheck,
                                                            uint32_t notAvailableValue) const {
  return ModbusRequest::Read(address, format, registerCount, mask, notAvailableCheck,
                             notAvailableValue);
}

IRefPtr<ModbusRequest> ModbusTransaction::CreateValueWriteRequest(const ZRString& address,
                                                                  int32_t format, double value,
                                                                  uint16_t registerCount,
                                                                  uint32_t mask,
                                                                  bool configWrite) const {
  return ModbusRequest::ValueWrite(address, format, value, registerCount, mask, configWrite);
}

IRefPtr<ModbusRequest> ModbusTransaction::CreateFileRecordReadRequest(uint16_t fileNumber,
                                                                      uint32_t recordNumber,
                                                                      uint16_t recordLength,
                                                                      uint32_t unitId) const {
  return ModbusRequest::FileRecordRead(fileNumber, recordNumber, recordLength, unitId);
}

void ModbusTransaction::AddRequest(const IRefPtr<XL::Request>& request) {
  if (!request) return;
  AddModbusRequest(request, false);
}

// Chooses the messages first and only then hands the request to the base class. A write that
// cannot be placed throws before its message is appended, so neither a message nor a request is
// left behind. Entry i of mPlacements belongs to request i, which is why the entry is pushed just
// before the base call.
void ModbusTransaction::AddModbusRequest(const IRefPtr<XL::Request>& request,
                                         bool forceContiguous) {
  auto* modbus = FastCast<ModbusRequest>(request.Get());
  if (!modbus) throw ZRXmsg("Not a Modbus request");
  // Requests added past this class have no placement: keep the entries aligned with the slots.
  mPlacements.resize(RequestCount());
  Placement placement;
  const ModbusRequestDescriptor& d = modbus->Descriptor();
  if (!d.read) {
    PlaceWrite(*modbus, placement);
    SetComplete(true);  // nothing joins a write
  } else if (d.fileRecord) {
    PlaceFileRecord(*modbus, placement);
  } else if (d.registerCount == 0 || Last(*modbus) > 0xFFFF) {
    // Nothing to read, or past the register space: no message can answer it.
  } else if (modbus->Position() != -1 || FindDatasetBlock(*modbus)) {
    // A request with a position, or one that starts inside a dataset block, has no other route: if
    // the block does not hold it whole, it stays unplaced and gets the error response below.
    PlaceDatasetBlock(*modbus, placement);
  } else if (!mConfig || !mConfig->ScatteredReadSupported || forceContiguous ||
             modbus->Table() != 4) {
    // Scattered reads apply to table 4 alone, so reads of other tables come here even when the
    // device supports them.
    PlaceContiguous(*modbus, placement);
  } else {
    PlaceScattered(*modbus, placement);
  }
  const bool placed = !placement.messages.empty();
  mPlacements.push_back(std::move(placement));
  XL::Transaction::AddRequest(request);
  const size_t index = RequestCount() - 1;
  // Widens the span of requests each message answers. The span can include strangers: a message
  // used by requests 0 and 3 spans 0 to 3 even if 1 and 2 went elsewhere.
  mPlacements.back().messages.ForEach([this, index](uint16_t message) {
    AnsweredRequests& answered = mAnswered[message];
    answered.first = std::min(answered.first, index);
    answered.last = std::max(answered.last, index);
  });
  // No reply will ever answer it: say so now rather than leave it silent. No exchange failed:
  // the link status is good and the error is the request's own.
  if (!placed) {
    IRefPtr<ModbusResponse> none = modbus->MakeErrorResponse(0);
    none->SetStatus(XL::ResponseOkay);
    SetResponse(RequestCount() - 1, none.Get());
  }
}

// Keeps mAnswered parallel to mMessages and answers the new message's index, by which placements
// refer to it.
uint16_t ModbusTransaction::Append(ModbusMessage message) {
  mMessages.push_back(std::move(message));
  mAnswered.emplace_back();
  ModbusMessage& m = mMessages.back();
  // Set after the move, from the vector that now owns the words. Those words must not be resized
  // later, or the pointer would dangle.
  m.pdu.data = m.data.empty() ? nullptr : m.data.data();
  return static_cast<uint16_t>(mMessages.size() - 1);
}

// Every write gets a message of its own. Both checks that can throw come before Append.
void ModbusTransaction::PlaceWrite(const ModbusRequest& request, Placement& placement) {
  const ModbusRequestDescriptor& d = request.Descriptor();
  const bool single = mConfig && !mConfig->MultiplePresetSupported;
  // A single write carries one word: the rest of the value would be lost yet reported written.
  if (single && d.registerCount > 1) {
    throw ZRXmsg(ZRString("Cannot write ") + ULongToString(d.registerCount) +
                 " registers at Modbus register '" + d.address +
                 "': the device takes single-register writes only");
  }
  ModbusMessage m;
  m.pdu.flags = kPduWrite | (single ? kPduSingleWrite : 0);
  m.pdu.count = d.registerCount;
  m.pdu.number = request.Table();
  m.pdu.start = request.Register();
  m.data.assign(d.registerCount, 0);  // no uninitialised word reaches the meter
  if (ModbusFormatter::Instance().Encode(d, m.data.data(), d.registerCount) == 0) {
    throw ZRXmsg("Unsupported Modbus conversion");
  }
  m.unitId = static_cast<uint16_t>(request.UnitId());
  m.secretWords = request.SecretWords();
  placement.messages.push_back(Append(std::move(m)));
}

void ModbusTransaction::PlaceFileRecord(const ModbusRequest& request, Placement& placement) {
  const ModbusRequestDescriptor& d = request.Descriptor();
  ModbusMessage m;
  m.pdu.flags = kPduFileRecordRead;
  m.pdu.count = d.registerCount;
  m.pdu.number = d.fileNumber;
  m.pdu.record = d.recordNumber;
  m.unitId = static_cast<uint16_t>(request.UnitId());
  placement.messages.push_back(Append(std::move(m)));
}

// Tests the start register alone; PlaceDatasetBlock checks whether the rest of the request fits.
bool ModbusTransaction::FindDatasetBlock(const ModbusRequest& request) const {
  if (!mConfig) return false;
  for (const auto& block : mConfig->DatasetAddressBlock) {
    if (block.first <= request.Register() && request.Register() <= block.last) return true;
  }
  return false;
}

// A positioned request names the block by its first register and counts its position from there;
// another request may start anywhere in the block. Returning without a message leaves the request
// unplaced.
void ModbusTransaction::PlaceDatasetBlock(const ModbusRequest& request, Placement& placement) {
  if (!mConfig) return;
  const bool positioned = request.Position() != -1;
  const TransactionConfig::RegisterItem* block = nullptr;
  for (const auto& item : mConfig->DatasetAddressBlock) {
    const bool match = positioned
                           ? item.first == request.Register()
                           : item.first <= request.Register() && request.Register() <= item.last;
    if (match) {
      block = &item;
      break;
    }
  }
  if (!block) return;
  // The request must lie inside the block, which is always read whole from its first register.
  const uint64_t from =
      positioned ? uint64_t{block->first} + uint32_t(request.Position()) : request.Register();
  // With a block 100 to 149, position 48 and two registers, from is 148 and the last register 149
  // fits; position 49 would need 150 and is refused. A negative position other than -1 becomes a
  // huge offset, which the 64-bit sum keeps from wrapping back into the block.
  if (uint64_t{block->last} < from + request.Descriptor().registerCount - 1 ||
      request.Descriptor().registerCount == 0) {
    return;
  }
  const uint32_t unit = request.UnitId();
  for (size_t i = 0; i < mMessages.size(); ++i) {
    const ModbusMessage& m = mMessages[i];
    // The start register is enough to recognise the block's read: requests that start inside a
    // block do not reach PlaceContiguous, so no merged read begins there.
    if (IsRead(m, unit, request.Table()) && m.pdu.start == block->first) {
      placement.messages.push_back(static_cast<uint16_t>(i));
      return;
    }
  }
  ModbusMessage m;
  m.pdu.flags = kPduRead;
  m.pdu.count = block->count;
  m.pdu.number = request.Table();
  m.pdu.start = block->first;
  m.unitId = static_cast<uint16_t>(unit);
  placement.messages.push_back(Append(std::move(m)));
}

// Judges the whole span from the lower start to the higher end, gap included. A read of 10 to 19
// joined by 30 to 31 becomes 22 registers, and 20 to 29 are read along with them.
bool ModbusTransaction::CanExtendBlock(const ModbusPdu& pdu, const ModbusRequest& request) const {
  const uint32_t lo = std::min<uint32_t>(pdu.start, request.Register());
  const uint32_t hi = std::max(Last(pdu), Last(request));
  if (hi - lo + 1 > ContiguousLimit()) return false;
  if (!mConfig) return true;
  for (const auto& range : mConfig->InvalidAddressRange) {
    // A single shared register is enough to refuse, even in the gap that nobody asked for: some
    // devices' ranges must not be touched by a merged read.
    if (range.last >= lo && range.first <= hi) return false;
  }
  return true;
}

// Tries to grow an existing read, then to reuse one that already holds the words, and makes a new
// message last. A request that itself touches an invalid range cannot be merged, but an identical
// later one still shares its message through the second loop.
void ModbusTransaction::PlaceContiguous(const ModbusRequest& request, Placement& placement) {
  const uint32_t unit = request.UnitId();
  const uint32_t lo = request.Register();
  const uint32_t hi = Last(request);
  for (size_t i = 0; i < mMessages.size(); ++i) {
    ModbusMessage& m = mMessages[i];
    if (!m.extendable || !IsRead(m, unit, request.Table()) || !CanExtendBlock(m.pdu, request)) {
      continue;
    }
    // The read can grow at either end. Earlier placements stay valid because the new span still
    // contains the old one.
    const uint32_t start = std::min<uint32_t>(m.pdu.start, lo);
    const uint32_t last = std::max(Last(m.pdu), hi);
    m.pdu.start = static_cast<uint16_t>(start);
    m.pdu.count = static_cast<uint16_t>(last - start + 1);
    // A full read leaves the merge loop for good; later requests can still use it through the
    // covering test.
    if (m.pdu.count == ContiguousLimit()) m.extendable = false;
    placement.messages.push_back(static_cast<uint16_t>(i));
    return;
  }
  // Words an earlier read already asks for need no frame of their own, even when that read can
  // no longer grow.
  for (size_t i = 0; i < mMessages.size(); ++i) {
    if (IsRead(mMessages[i], unit, request.Table()) && Covers(mMessages[i], lo, hi)) {
      placement.messages.push_back(static_cast<uint16_t>(i));
      return;
    }
  }
  ModbusMessage m;
  m.pdu.flags = kPduRead;
  m.pdu.count = request.Descriptor().registerCount;
  m.pdu.number = request.Table();
  m.pdu.start = request.Register();
  m.unitId = static_cast<uint16_t>(unit);
  m.extendable = true;
  placement.messages.push_back(Append(std::move(m)));
}

// Gives each register its own address slot instead of reading a span. Registers already asked for
// are reused, the newest scattered read with room is filled next, and new messages are made as
// needed, so one request may depend on several messages.
void ModbusTransaction::PlaceScattered(ModbusRequest& request, Placement& placement) {
  const uint32_t unit = request.UnitId();
  const uint32_t lo = request.Register();
  const uint32_t hi = Last(request);
  for (size_t i = mMessages.size(); i-- > 0;) {
    // An ordinary read that holds all the registers is preferred, and the request is then not
    // marked as scattered.
    if (IsRead(mMessages[i], unit, 4) && Covers(mMessages[i], lo, hi)) {
      placement.messages.push_back(static_cast<uint16_t>(i));
      return;
    }
  }
  request.SetScattered(true);
  const uint16_t limit = ScatteredLimit();
  int32_t candidate = -1;
  for (size_t i = mMessages.size(); i-- > 0;) {
    const ModbusMessage& m = mMessages[i];
    if (m.unitId == unit && Kind(m.pdu) == kPduScatteredRead && m.pdu.count < limit) {
      candidate = static_cast<int32_t>(i);
      break;
    }
  }
  auto answeredBy = [&placement](uint16_t index) {
    // Neighbouring registers mostly share a message, which must be listed only once.
    if (!placement.messages.Contains(index)) placement.messages.push_back(index);
  };
  for (uint32_t r = lo; r <= hi; ++r) {
    // Unit in the high half, register in the low half: unit 1 and register 100 give 65636. The
    // table needs no place in the key, since only table 4 comes here.
    const uint32_t key = unit << 16 | r;
    const auto known = mScatteredKeys.find(key);
    if (known != mScatteredKeys.end()) {
      answeredBy(known->second);
      continue;
    }
    // With a limit of 100 and 99 addresses taken, a request for three registers puts the first
    // here and the other two in a new message.
    if (candidate < 0 || mMessages[candidate].pdu.count >= limit) {
      ModbusMessage m;
      m.pdu.flags = kPduScatteredRead;
      // The counter starts at 0, so the first number is 1; after 255 comes 0.
      m.pdu.number = static_cast<uint16_t>((gTransmissionCounter.fetch_add(1) + 1) & 0xFF);
      // Sized for the largest limit at once: filling in addresses later does not move the words
      // that pdu.data points to. The count, still 0, tells how many are used.
      m.data.assign(kScatteredLimit, 0);
      m.unitId = static_cast<uint16_t>(unit);
      m.extendable = true;
      candidate = Append(std::move(m));
    }
    // Looked up afresh for each register, because Append may have moved the messages.
    ModbusMessage& m = mMessages[candidate];
    m.data[m.pdu.count++] = static_cast<uint16_t>(r);
    mScatteredKeys.emplace(key, static_cast<uint16_t>(candidate));
    answeredBy(static_cast<uint16_t>(candidate));
  }
  const uint16_t size = request.Descriptor().registerCount;
  // One slot for each register asked for, as the words may arrive in replies to different
  // messages.
  placement.gathered.assign(size, 0);
  placement.got.assign(size, 0);
}

}  // namespace XLVYR
