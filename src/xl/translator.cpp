/*
 * Runs a root transaction in passes. Each pass scans the requests from the first one, gathers
 * device work from those not yet handled into a sub-transaction, has a newly created engine
 * execute it and feeds the answers back before the next scan. The handled set carries progress
 * between passes, so it is emptied before each run. Responses are built once a pass yields no
 * sub-transaction.
 */
#include "xl/translator.h"

#include "tools/format.h"
#include "tools/zrxmsg.h"
#include "xl/engine_factory.h"

namespace XL {

bool Translator::Execute(Transaction& main) {
  BeginTransaction(main);
  RunSubTransactions(main);
  AfterSubTransactions(main);
  CollectResponses(main);
  EndTransaction(main);
  return true;
}

void Translator::BeginTransaction(Transaction&) {
  ClearHandled();
}

void Translator::RunSubTransactions(Transaction& main) {
  for (int pass = 0;; ++pass) {
    IRefPtr<Transaction> sub = NextSubTransaction(main);
    if (!sub) return;
    // Tested after the null check, so passes 0 to 999 may each execute a sub-transaction and only
    // a 1001st one throws.
    if (pass >= kMaxPasses) {
      throw ZRXmsg(ZRString("The requests still need device work after ") +
                   LongToString(kMaxPasses) + " passes");
    }
    {
      IRefPtr<Engine> engine = CreateEngine(*sub);
      (void)engine->Execute(*sub);
    }
    DistributeSubResponses(*sub, main);
  }
}

IRefPtr<Transaction> Translator::NextSubTransaction(Transaction& main) {
  IRefPtr<Transaction> sub;
  for (size_t i = 0;; ++i) {
    // The index one past the last request gives null, the end marker: two requests are offered as
    // 0, 1, then null.
    Request* r = i < main.RequestCount() ? main.GetRequest(i) : nullptr;
    if (!IsHandled(r)) {
      AddToSubTransaction(r, main, sub);
      // A complete sub-transaction leaves at once; requests after this one wait for the next pass,
      // which starts again at index 0.
      if (sub && sub->IsComplete()) return sub;
    }
    if (!r) return sub;
  }
}

void Translator::DistributeSubResponses(Transaction& sub, Transaction& main) {
  (void)main;
  for (size_t i = 0; i < sub.RequestCount(); ++i) {
    if (Request* r = sub.GetRequest(i)) AcceptSubResponse(r, sub.GetResponse(i));
  }
}

void Translator::CollectResponses(Transaction& main) {
  for (size_t i = 0; i < main.RequestCount(); ++i) {
    IRefPtr<Response> out;
    MakeResponse(out, main.GetRequest(i));
    // When no response was made, the slot in main is left as it was.
    if (out) main.SetResponse(i, out.Get());
  }
}

IRefPtr<Engine> Translator::CreateEngine(Transaction& transaction) {
  return XL::CreateEngine(transaction);
}

}  // namespace XL
