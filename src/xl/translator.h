// The engine of a device: it runs a root transaction by splitting its requests into
// sub-transactions, letting another engine execute each, handing the answers back and finally
// building one response per root request.
#pragma once

#include <unordered_set>

#include "xl/engine.h"
#include "xl/transaction.h"

namespace XL {

class Translator : public Engine {
 public:
  // How many passes over the requests a run may take before it fails: a request that never
  // stops producing device work must not hold the host's thread for ever.
  static constexpr int kMaxPasses = 1000;

  Translator() { mHandled.reserve(11); }

  // Begin, run sub-transactions, a hook, collect responses, a hook; true.
  bool Execute(Transaction& main) override;
  virtual void BeginTransaction(Transaction& main);
  virtual void RunSubTransactions(Transaction& main);
  virtual void AfterSubTransactions(Transaction&) {}
  virtual void CollectResponses(Transaction& main);
  virtual void EndTransaction(Transaction&) {}
  // Adds what request needs from the device to sub (creating it), or marks it handled; a null
  // request marks the end of the request list.
  virtual void AddToSubTransaction(Request* request, Transaction& main,
                                   IRefPtr<Transaction>& sub) = 0;
  virtual void DistributeSubResponses(Transaction& sub, Transaction& main);
  virtual void AcceptSubResponse(Request* request, Response* response) = 0;
  virtual void MakeResponse(IRefPtr<Response>& out, Request* request) = 0;
  virtual bool IsHandled(Request* request) const { return mHandled.count(request) != 0; }
  virtual void MarkHandled(Request* request) { mHandled.insert(request); }

  IRefPtr<Transaction> NextSubTransaction(Transaction& main);
  IRefPtr<Engine> CreateEngine(Transaction& transaction);

 protected:
  void ClearHandled() { mHandled.clear(); }

 private:
  std::unordered_set<Request*> mHandled;  // no references held
};

}  // namespace XL
