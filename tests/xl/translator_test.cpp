#include "xl/translator.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Marks every request handled; request 0 first asks for a sub-transaction that is complete at
// once, so that the requests after it wait for the next pass.
class RecordingTranslator : public XL::Translator {
 public:
  void AddToSubTransaction(XL::Request* request, XL::Transaction& main,
                           IRefPtr<XL::Transaction>& sub) override {
    int index = -1;
    for (size_t i = 0; i < main.RequestCount(); ++i)
      if (main.GetRequest(i) == request) index = static_cast<int>(i);
    offered.push_back(index);
    if (index == 0 && !mAsked) {
      mAsked = true;
      sub = new XL::Transaction(&main);
      sub->SetComplete(true);
      return;
    }
    MarkHandled(request);
  }
  void AcceptSubResponse(XL::Request*, XL::Response*) override {}
  void MakeResponse(IRefPtr<XL::Response>& out, XL::Request*) override { out = new XL::Response; }

  std::vector<int> offered;

 private:
  bool mAsked = false;
};

TEST(Translator, CompleteSubTransactionEndsThePass) {
  IRefPtr<XL::Transaction> main(new XL::Transaction);
  main->AddRequest(IRefPtr<XL::Request>(new XL::Request));
  main->AddRequest(IRefPtr<XL::Request>(new XL::Request));
  RecordingTranslator t;
  IRefPtr<XL::Transaction> sub = t.NextSubTransaction(*main);
  ASSERT_TRUE(sub);
  EXPECT_EQ(std::vector<int>{0}, t.offered);
  EXPECT_FALSE(t.NextSubTransaction(*main));
  EXPECT_EQ((std::vector<int>{0, 0, 1, -1}), t.offered);  // the end marker comes last
  EXPECT_TRUE(t.IsHandled(nullptr));
  t.CollectResponses(*main);
  EXPECT_NE(nullptr, main->GetResponse(0));
  EXPECT_NE(nullptr, main->GetResponse(1));
}

}  // namespace
