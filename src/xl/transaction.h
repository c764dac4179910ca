// A transaction holds requests and one response slot per request. A sub-transaction holds its
// parent and answers the device and translator data from its root; a serial transaction's
// requests travel to the device as numbered frames.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/utils/refptr.h"
#include "tools/zrstring.h"
#include "xl/pooled_block.h"
#include "xl/request.h"

namespace XL {

class Transaction : public RefBase, public PooledObject {
 public:
  explicit Transaction(Transaction* parent = nullptr);
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  // Releases the requests from last to first, then the responses from last to first, then the
  // parent.
  ~Transaction() override;

  // The parent's answers; without a parent each raises ZRXmsg "... unavailable".
  virtual int32_t GetDeviceID();
  virtual ZRString GetDeviceType();
  // The protocol id of GetTranslatorID in the translator table, 0 when the table has none.
  virtual uint16_t GetProtocolID();
  virtual uint16_t GetTranslatorID();
  virtual ZRString GetTranslatorName();
  // A null request is ignored; else it is appended with an empty response slot.
  virtual void AddRequest(const IRefPtr<Request>& request);
  // "Response index out of range" for an index at or beyond the number of slots.
  virtual void SetResponse(size_t index, Response* response);

  IRefPtr<Transaction> GetRoot();
  Transaction* Parent() const { return mParent.Get(); }

  bool IsComplete() const { return mComplete; }
  void SetComplete(bool complete) { mComplete = complete; }
  size_t RequestCount() const { return mRequests.size(); }
  Request* GetRequest(size_t i) const { return mRequests[i]; }
  Response* GetResponse(size_t i) const { return mResponses[i]; }

 private:
  bool mComplete = false;
  std::vector<Request*> mRequests;    // each holds a reference
  std::vector<Response*> mResponses;  // entry i answers request i; null until set
  IRefPtr<Transaction> mParent;
};

class SerialTransaction : public Transaction {
 public:
  using Transaction::Transaction;

  // The wire bytes of frame index, in a buffer the caller owns; false ends the exchange.
  virtual bool GetFrame(int32_t index, std::vector<uint8_t>& bytes) = 0;
  // The device's answer to frame index with its link status; bytes null and length 0 when
  // nothing was received. The bytes stay the caller's.
  virtual void SetReply(int32_t index, ResponseStatus status, const uint8_t* bytes,
                        int32_t length) = 0;
  virtual int32_t GetFrameCount() = 0;
  virtual bool IsSerial() = 0;
  // Every frame goes once as a broadcast and no reply is awaited.
  virtual bool IsBroadcast() = 0;
  virtual bool IsNoReply(int32_t index) = 0;
  virtual int32_t GetSubAddress(int32_t) { return 0; }
  virtual int32_t GetBroadcastDestination() = 0;
};

}  // namespace XL
