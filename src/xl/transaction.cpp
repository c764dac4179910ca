/*
 * Keeps requests and responses in two vectors that grow together, so one index serves both. They
 * hold raw pointers whose references are counted by hand: taken in AddRequest and SetResponse,
 * given back in the destructor. Device and translator questions climb the parent chain until an
 * override answers or a transaction without a parent throws.
 */
#include "xl/transaction.h"

#include "tools/zrxmsg.h"
#include "xl/translator_table.h"

namespace XL {

Transaction::Transaction(Transaction* parent) : mParent(parent) {
  mRequests.reserve(11);
  mResponses.reserve(11);
}

Transaction::~Transaction() {
  for (size_t i = mRequests.size(); i-- > 0;) mRequests[i]->Release();
  for (size_t i = mResponses.size(); i-- > 0;)
    if (mResponses[i]) mResponses[i]->Release();
}

int32_t Transaction::GetDeviceID() {
  if (!mParent) throw ZRXmsg("Device ID unavailable");
  return mParent->GetDeviceID();
}

ZRString Transaction::GetDeviceType() {
  if (!mParent) throw ZRXmsg("Device Type unavailable");
  return mParent->GetDeviceType();
}

uint16_t Transaction::GetProtocolID() {
  // The id may come from an override further up the chain; with none, this throws and does not
  // answer 0.
  const TranslatorRecord* record = FindTranslator(GetTranslatorID());
  return record ? record->protocolId : 0;
}

uint16_t Transaction::GetTranslatorID() {
  if (!mParent) throw ZRXmsg("TranslatorID unavailable");
  return mParent->GetTranslatorID();
}

ZRString Transaction::GetTranslatorName() {
  if (!mParent) throw ZRXmsg("TranslatorName unavailable");
  return mParent->GetTranslatorName();
}

void Transaction::AddRequest(const IRefPtr<Request>& request) {
  if (!request) return;
  mRequests.push_back(request.Get());
  mResponses.push_back(nullptr);
  request->AddRef();
}

void Transaction::SetResponse(size_t index, Response* response) {
  if (index >= mResponses.size()) throw ZRXmsg("Response index out of range");
  // The new reference is taken before the old one is released; otherwise setting the same response
  // again could destroy it when the slot holds the last reference.
  if (response) response->AddRef();
  Response* old = mResponses[index];
  mResponses[index] = response;
  if (old) old->Release();
}

IRefPtr<Transaction> Transaction::GetRoot() {
  Transaction* t = this;
  while (t->mParent) t = t->mParent.Get();
  return IRefPtr<Transaction>(t);
}

}  // namespace XL
