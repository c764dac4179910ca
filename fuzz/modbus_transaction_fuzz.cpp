// A meter's replies to a transaction of several messages (contiguous, scattered, dataset, coils,
// file record, or a write): every reply goes through SetReply. No read may leave a buffer, and
// every request is answered exactly once unless a reply of one of its messages was refused.
//
// Input: byte 0 chooses the settings (bits 5-6 the traces); then per frame an operation byte: bits
// 0-1 choose raw bytes (a length byte and the bytes), a well-formed answer (a count byte and value
// bytes), a link failure (bits 2-4 the status) or an exception (the next byte its code).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tools/zrxmsg.h"
#include "xlvyr/modbus/modbus_formatter.h"
#include "xlvyr/modbus/modbus_transaction.h"

namespace {

using XLVYR::ModbusTransaction;

class CountingTransaction : public ModbusTransaction {
 public:
  using ModbusTransaction::ModbusTransaction;
  void SetResponse(size_t index, XL::Response* response) override {
    if (index >= mSets.size()) mSets.resize(index + 1, 0);
    if (response && ++mSets[index] > 1) __builtin_trap();  // answered twice
    ModbusTransaction::SetResponse(index, response);
  }

 private:
  std::vector<uint32_t> mSets;
};

class Root : public XL::Transaction {
 public:
  int32_t GetDeviceID() override { return 1; }
};

struct Input {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  uint8_t Next() { return at < size ? data[at++] : 0; }
  bool Done() const { return at >= size; }
};

void AddReads(ModbusTransaction& tx) {
  struct Read {
    const char* address;
    int32_t format;
    uint16_t count;
    bool force;
  } reads[] = {
      {"400100", XLVYR::MBF_U32_4321, 2, false},     {"400102", XLVYR::MBF_U16_21_ARRAY, 4, false},
      {"400300", XLVYR::MBF_ASCII, 2, false},        {"300010", XLVYR::MBF_U16_21, 1, false},
      {"000001", XLVYR::MBF_U16_21_ARRAY, 9, false}, {"400010", XLVYR::MBF_U16_21, 1, false},
      {"400500", XLVYR::MBF_S16_21, 1, false},       {"400501", XLVYR::MBF_U32_2143, 2, false},
      {"2:400500", XLVYR::MBF_U16_21, 1, false},     {"400204", XLVYR::MBF_U16_21, 1, false},
      {"400200p3", XLVYR::MBF_U16_21, 1, false},     {"400200p12", XLVYR::MBF_U16_21, 1, false},
      {"400140", XLVYR::MBF_U16_21_ARRAY, 10, true}, {"400145", XLVYR::MBF_U16_21, 1, false},
  };
  for (const Read& r : reads) {
    tx.AddModbusRequest(
        tx.CreateReadRequest(r.address, r.format, r.count, 0xFFFF, true, 0xFFFF).Get(), r.force);
  }
  tx.AddRequest(tx.CreateFileRecordReadRequest(3, 9, 2, 0).Get());
}

// A reply of the message's own function with count values from the input; a count of 255 takes
// the message's own count.
std::vector<uint8_t> WellFormed(const XLVYR::ModbusMessage& m, uint8_t function, Input& in) {
  uint32_t count = in.Next();
  const bool bits = function <= 2;
  if (count == 255) count = bits ? ((m.pdu.count + 7u) >> 3) : m.pdu.count;
  count &= 0x7F;
  std::vector<uint8_t> b{function};
  switch (function) {
    case 1:
    case 2:
      b.push_back(static_cast<uint8_t>(count));
      break;
    case 20:
      b.insert(b.end(),
               {static_cast<uint8_t>(2 * count + 2), static_cast<uint8_t>(2 * count + 1), 6});
      break;
    case 100:
      b.insert(b.end(),
               {static_cast<uint8_t>(2 * count + 2), 4, static_cast<uint8_t>(m.pdu.number)});
      break;
    default:
      b.push_back(static_cast<uint8_t>(2 * count));
      break;
  }
  const size_t bytes = bits ? count : 2u * count;
  for (size_t i = 0; i < bytes; ++i) b.push_back(in.Next());
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 4096) return 0;
  Input in{data, size};
  const uint8_t settings = in.Next();
  IRefPtr<XL::Transaction> root(new Root);
  IRefPtr<CountingTransaction> tx(new CountingTransaction(root.Get()));
  IRefPtr<TransactionConfig> config(new TransactionConfig);
  static const uint16_t kMax[] = {0, 1, 3, 4, 10, 99, 125, 200};
  config->ScatteredReadSupported = (settings & 1) != 0;
  config->MaxRequestRegisters = kMax[(settings >> 1) & 7];
  config->MultiplePresetSupported = (settings & 0x10) == 0;
  config->TransactionConfiguration = (settings >> 5) & 3;  // the trace lines go nowhere
  config->DatasetAddressBlock.push_back({199, 208, 10});
  config->InvalidAddressRange.push_back({150, 150, 1});
  tx->SetConfig(config);
  try {
    if (settings & 0x80) {
      tx->AddRequest(
          tx->CreateValueWriteRequest("400100", XLVYR::MBF_U16_21, 5, 1, 0xFFFF, false).Get());
    } else {
      AddReads(*tx);
    }
  } catch (const ZRXmsg&) {
    __builtin_trap();  // every request above is placeable
  }

  const int32_t frames = tx->GetFrameCount();
  std::vector<uint8_t> refused(frames, 0);
  for (int32_t i = 0; i < frames; ++i) {
    std::vector<uint8_t> frame;
    if (!tx->GetFrame(i, frame) || frame.empty()) __builtin_trap();
    const uint8_t op = in.Next();
    XL::ResponseStatus status = XL::ResponseOkay;
    std::vector<uint8_t> reply;
    switch (op & 3) {
      case 0: {
        const uint8_t length = in.Next();
        for (uint8_t k = 0; k < length && !in.Done(); ++k) reply.push_back(in.Next());
        break;
      }
      case 1:
        reply = WellFormed(tx->Message(i), frame[0], in);
        break;
      case 2:
        status = static_cast<XL::ResponseStatus>((op >> 2) & 7);
        break;
      default:
        reply = {static_cast<uint8_t>(frame[0] | 0x80), in.Next()};
        break;
    }
    // An exact-size copy, so that a read past its end is caught.
    std::vector<uint8_t> exact(reply);
    try {
      tx->SetReply(i, status, exact.empty() ? nullptr : exact.data(),
                   static_cast<int32_t>(exact.size()));
    } catch (const ZRXmsg&) {
      refused[i] = 1;
    }
  }
  for (size_t r = 0; r < tx->RequestCount(); ++r) {
    if (tx->GetResponse(r)) continue;
    bool excused = false;
    for (uint16_t m : tx->AnsweringMessages(r)) excused = excused || refused[m];
    if (!excused) __builtin_trap();  // left unanswered
  }
  return 0;
}
