/*
 * Checks which transaction answers questions about the device, how response slots behave, and in
 * which order a transaction lets go of what it holds. The named requests and responses and the
 * root write to a shared list from their destructors, so the order of that list is the order of
 * release. Each test that records points gReleased at a local vector and has to clear it before
 * that vector ends.
 */
#include "xl/transaction.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/zrxmsg.h"
#include "xl/translator_table.h"

namespace {

// Null turns recording off, so these objects can also be destroyed outside a recording test.
std::vector<std::string>* gReleased = nullptr;

class NamedRequest : public XL::Request {
 public:
  explicit NamedRequest(std::string name) : mName(std::move(name)) {}
  ~NamedRequest() override {
    if (gReleased) gReleased->push_back(mName);
  }

 private:
  std::string mName;
};

class NamedResponse : public XL::Response {
 public:
  explicit NamedResponse(std::string name) : mName(std::move(name)) {}
  ~NamedResponse() override {
    if (gReleased) gReleased->push_back(mName);
  }

 private:
  std::string mName;
};

// Supplies the four values that a transaction without a parent refuses to give. It does not
// override GetProtocolID, which is left to the translator table.
class Root : public XL::Transaction {
 public:
  int32_t GetDeviceID() override { return 42; }
  ZRString GetDeviceType() override { return "KT2610"; }
  uint16_t GetTranslatorID() override { return 7; }
  ZRString GetTranslatorName() override { return "MODTCP"; }
  ~Root() override {
    if (gReleased) gReleased->push_back("parent");
  }
};

TEST(Transaction, NewResponseIsABadPacket) {
  // A response nobody has filled in counts as a failure, so it can't be mistaken for success.
  EXPECT_EQ(XL::ResponseBadPacket, XL::Response().Status());
}

TEST(Transaction, ParentlessTransactionHasNoDeviceData) {
  IRefPtr<XL::Transaction> t(new XL::Transaction);
  struct Case {
    // The getters return different types; wrapping each call and dropping its result lets one
    // table hold them all.
    std::function<void()> call;
    const char* text;
  } cases[] = {
      {[&] { t->GetDeviceID(); }, "Device ID unavailable"},
      {[&] { t->GetDeviceType(); }, "Device Type unavailable"},
      {[&] { t->GetTranslatorID(); }, "TranslatorID unavailable"},
      {[&] { t->GetTranslatorName(); }, "TranslatorName unavailable"},
  };
  for (const auto& c : cases) {
    try {
      c.call();
      // Reached only when the call did not throw.
      ADD_FAILURE() << c.text;
    } catch (const ZRXmsg& e) {
      EXPECT_EQ(c.text, e.Message());
    }
  }
  EXPECT_EQ(t.Get(), t->GetRoot().Get());
}

TEST(Transaction, SubTransactionAnswersFromItsRoot) {
  XL::SetTranslatorRowSource(
      [] {
        return std::vector<XL::TranslatorRow>{{7, "MODTCP", 502}, {8, "OTHER", 9}};
      },
      [] { return 0.0; });
  IRefPtr<XL::Transaction> root(new Root);
  IRefPtr<XL::Transaction> mid(new XL::Transaction(root.Get()));
  // Three levels, so an answer has to pass through a middle transaction that has no device data of
  // its own.
  IRefPtr<XL::Transaction> sub(new XL::Transaction(mid.Get()));
  EXPECT_EQ(42, sub->GetDeviceID());
  EXPECT_EQ("KT2610", sub->GetDeviceType());
  EXPECT_EQ(7, sub->GetTranslatorID());
  EXPECT_EQ("MODTCP", sub->GetTranslatorName());
  // Comes from row 7 of the table, found through the root's translator id.
  EXPECT_EQ(502, sub->GetProtocolID());
  EXPECT_EQ(root.Get(), sub->GetRoot().Get());

  XL::SetTranslatorRowSource(
      [] {
        return std::vector<XL::TranslatorRow>{{8, "OTHER", 9}};
      },
      [] { return 0.0; });
  // Row 7 is now gone. A missing row gives 0, unlike a missing parent, which throws.
  EXPECT_EQ(0, sub->GetProtocolID());
  XL::SetTranslatorRowSource(nullptr);
}

TEST(Transaction, ResponseSlots) {
  IRefPtr<XL::Transaction> t(new XL::Transaction);
  // A null request is ignored and takes no slot.
  t->AddRequest(IRefPtr<XL::Request>());
  EXPECT_EQ(0u, t->RequestCount());
  IRefPtr<XL::Request> r(new XL::Request);
  t->AddRequest(r);
  // One reference is held by r and one by the transaction.
  EXPECT_EQ(2, r->RefCount());
  EXPECT_EQ(nullptr, t->GetResponse(0));
  try {
    // With one request only slot 0 exists, so an index equal to the count is already out of range.
    t->SetResponse(1, nullptr);
    ADD_FAILURE();
  } catch (const ZRXmsg& e) {
    EXPECT_EQ("Response index out of range", e.Message());
  }

  std::vector<std::string> released;
  gReleased = &released;
  t->SetResponse(0, new NamedResponse("first"));
  // Replacing a response releases the former one at once, not when the transaction ends.
  t->SetResponse(0, new NamedResponse("second"));
  EXPECT_EQ(std::vector<std::string>{"first"}, released);
  XL::Response* second = t->GetResponse(0);
  // Setting the held response again must neither release it nor add a reference; releasing it
  // before storing would destroy it, as the slot has the only reference.
  t->SetResponse(0, second);  // the same response again
  EXPECT_EQ(1, second->RefCount());
  t->SetResponse(0, nullptr);
  EXPECT_EQ((std::vector<std::string>{"first", "second"}), released);
  EXPECT_EQ(nullptr, t->GetResponse(0));
  gReleased = nullptr;
}

TEST(Transaction, DestructionReleasesRequestsThenResponsesThenParent) {
  std::vector<std::string> released;
  gReleased = &released;
  {
    // The root is handed straight to the sub-transaction, which then holds the only reference, so
    // the parent's release can be seen too.
    IRefPtr<XL::Transaction> sub(new XL::Transaction(new Root));
    sub->AddRequest(IRefPtr<XL::Request>(new NamedRequest("request 0")));
    sub->AddRequest(IRefPtr<XL::Request>(new NamedRequest("request 1")));
    sub->SetResponse(0, new NamedResponse("response 0"));
    sub->SetResponse(1, new NamedResponse("response 1"));
  }
  // Requests go before responses and the parent goes last. Within each kind the last one added
  // goes first.
  EXPECT_EQ(
      (std::vector<std::string>{"request 1", "request 0", "response 1", "response 0", "parent"}),
      released);
  gReleased = nullptr;
}

}  // namespace
