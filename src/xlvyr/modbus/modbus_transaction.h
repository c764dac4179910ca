// The serial sub-transaction through which the translator talks Modbus to one meter: it groups
// register requests into as few Modbus messages as the device's settings allow, gives one request
// frame per message, and turns each reply into one response per request that the reply answers.
//
// Use: create it under its parent, SetConfig with the map's settings, add requests (made by the
// Create... factories) with AddRequest; the frame engine then calls, for each frame i in order,
// GetFrame(i) and SetReply(i); afterwards GetModbusResponse(i) is the answer of request i.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "tools/trace.h"
#include "tools/utils/refptr.h"
#include "tools/zrstring.h"
#include "xl/transaction.h"
#include "xlvyr/map/translation_map.h"
#include "xlvyr/modbus/modbus_pdu.h"
#include "xlvyr/modbus/modbus_request.h"

namespace XLVYR {

// One Modbus message: its PDU (owning the data array) and the unit it goes to.
struct ModbusMessage {
  ModbusPdu pdu;
  std::vector<uint16_t> data;  // values to write or addresses of a scattered read; pdu.data
  uint16_t unitId = 0;
  bool extendable = false;            // a contiguous read that may still grow
  std::vector<uint16_t> secretWords;  // of a write: the words a frame trace never shows
};

// The trace switches of TransactionConfig::TransactionConfiguration.
inline constexpr uint32_t kTraceValues = 1;
inline constexpr uint32_t kTraceFrames = 2;

// The process-wide "TXMOD" channel both traces write to.
Diagnostic::Trace& ModbusTransactionTrace();
// The number of replies taken so far in this process (modulo 2^16); trace lines carry it
// modulo 1000 as their tag.
uint16_t ModbusReplyCount();

class ModbusTransaction : public XL::SerialTransaction {
 public:
  explicit ModbusTransaction(XL::Transaction* parent = nullptr);
  ~ModbusTransaction() override;

  // The device's settings; without them reads are never merged across invalid ranges (there
  // are none), never scattered, and writes of several registers go as one multi-register write.
  void SetConfig(const IRefPtr<TransactionConfig>& config) { mConfig = config; }
  const TransactionConfig* Config() const { return mConfig.Get(); }

  // AddModbusRequest(request, false); a null request is ignored.
  void AddRequest(const IRefPtr<XL::Request>& request) override;
  // Places the request in a message, then appends it. A request that no message can answer (a
  // position outside its dataset block) is answered at once with an error (code 0) and a good
  // link status: no exchange failed. Raises
  // ZRXmsg for a request that is not a Modbus request, a multi-register write the device cannot
  // take, and a value the formatter cannot write; the transaction then stays unchanged.
  virtual void AddModbusRequest(const IRefPtr<XL::Request>& request, bool forceContiguous);

  IRefPtr<ModbusRequest> CreateReadRequest(const ZRString& address, int32_t format,
                                           uint16_t registerCount, uint32_t mask,
                                           bool notAvailableCheck,
                                           uint32_t notAvailableValue) const;
  IRefPtr<ModbusRequest> CreateValueWriteRequest(const ZRString& address, int32_t format,
                                                 double value, uint16_t registerCount,
                                                 uint32_t mask, bool configWrite) const;
  IRefPtr<ModbusRequest> CreateFileRecordReadRequest(uint16_t fileNumber, uint32_t recordNumber,
                                                     uint16_t recordLength, uint32_t unitId) const;

  // The message grown by the request stays within the request limit and spans no invalid range.
  virtual bool CanExtendBlock(const ModbusPdu& pdu, const ModbusRequest& request) const;
  // A dataset block holds the request's register.
  virtual bool FindDatasetBlock(const ModbusRequest& request) const;

  // The largest contiguous read and the most addresses of one scattered read.
  uint16_t ContiguousLimit() const;
  uint16_t ScatteredLimit() const;

  // Raise ZRXmsg "Invalid Modbus transaction index" for an index past the messages.
  bool GetFrame(int32_t index, std::vector<uint8_t>& bytes) override;
  void SetReply(int32_t index, XL::ResponseStatus status, const uint8_t* bytes,
                int32_t length) override;
  int32_t GetFrameCount() override { return static_cast<int32_t>(mMessages.size()); }
  bool IsSerial() override { return true; }
  bool IsBroadcast() override { return false; }
  bool IsNoReply(int32_t) override { return false; }
  int32_t GetSubAddress(int32_t index) override;
  int32_t GetBroadcastDestination() override { return 0; }

  size_t MessageCount() const { return mMessages.size(); }
  const ModbusMessage& Message(size_t i) const { return mMessages[i]; }
  // The messages whose replies answer request i (several for a scattered read that spans
  // messages); empty for a request placed in none.
  std::vector<uint16_t> AnsweringMessages(size_t requestIndex) const;
  ModbusResponse* GetModbusResponse(size_t requestIndex) const;

  // The local time text of trace lines ("%Y%m%dT%H%M%S"); tests fix it.
  using TimeText = ZRString (*)();
  void SetTimeText(TimeText timeText) { mTimeText = timeText; }

 private:
  // The messages that answer a request, in the order they were found: nearly always one, which
  // is kept without a heap block.
  class MessageList {
   public:
    void push_back(uint16_t message) {
      if (mCount++ == 0) {
        mFirst = message;
      } else {
        mMore.push_back(message);
      }
    }
    bool empty() const { return mCount == 0; }
    template <class F>
    void ForEach(F&& f) const {
      if (mCount == 0) return;
      f(mFirst);
      for (uint16_t message : mMore) f(message);
    }
    bool Contains(uint16_t message) const {
      if (mCount == 0) return false;
      if (mFirst == message) return true;
      return std::find(mMore.begin(), mMore.end(), message) != mMore.end();
    }
    std::vector<uint16_t> ToVector() const {
      std::vector<uint16_t> all;
      if (mCount == 0) return all;
      all.reserve(mCount);
      all.push_back(mFirst);
      all.insert(all.end(), mMore.begin(), mMore.end());
      return all;
    }

   private:
    uint16_t mFirst = 0;
    uint32_t mCount = 0;
    std::vector<uint16_t> mMore;
  };

  struct Placement {
    MessageList messages;  // the messages that answer the request
    // A scattered read: the values gathered so far, position r - register.
    std::vector<uint16_t> gathered;
    std::vector<uint8_t> got;
    uint16_t filled = 0;
  };

  uint16_t Append(ModbusMessage message);
  void PlaceWrite(const ModbusRequest& request, Placement& placement);
  void PlaceFileRecord(const ModbusRequest& request, Placement& placement);
  void PlaceDatasetBlock(const ModbusRequest& request, Placement& placement);
  void PlaceContiguous(const ModbusRequest& request, Placement& placement);
  void PlaceScattered(ModbusRequest& request, Placement& placement);

  // Reply handling.
  struct Reply;
  void CheckReply(const ModbusMessage& message, Reply& reply, const uint8_t* bytes, int32_t length);
  void Gather(uint16_t index, const Reply& reply);
  IRefPtr<ModbusResponse> Answer(const ModbusRequest& request, Placement& placement, uint16_t index,
                                 const Reply& reply, uint32_t tag);

  bool Tracing(uint32_t bit) const;
  // Bytes marked in hidden print as "**".
  // The label is a text of the program's own, made a string only when the trace is on.
  void TraceFrame(const char* label, const uint8_t* bytes, size_t length,
                  const std::vector<bool>* hidden = nullptr);
  void TraceValue(const ModbusRequest& request, const ModbusResponse& response,
                  const uint16_t* words, uint32_t tag);

  std::vector<ModbusMessage> mMessages;
  IRefPtr<TransactionConfig> mConfig;
  // unit << 16 | register -> the scattered message that reads it.
  std::unordered_map<uint32_t, uint16_t> mScatteredKeys;
  std::vector<Placement> mPlacements;  // entry i: request i
  // Entry i: the first and the last request that message i answers, so that a reply looks only
  // at the requests between them.
  struct AnsweredRequests {
    size_t first = SIZE_MAX;
    size_t last = 0;
  };
  std::vector<AnsweredRequests> mAnswered;
  TimeText mTimeText;
};

}  // namespace XLVYR
