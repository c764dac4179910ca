/*
 * Sends encoded programs through the request path with a fixture translator standing in for the
 * device, then checks the decoded reply or the last logged message. A SeamScope installs the
 * translator maker and takes it away again when it ends, so one has to be alive for as long as a
 * request runs. Faults inside one statement come back as that statement's result, while faults of
 * the program as a whole make the call return false. Tests of the pass loop put a lambda in charge
 * of preparation, which decides whether a statement is ready, needs a sub-transaction or blocks.
 */
#include "xl/program_translator.h"

#include <gtest/gtest.h>

#include <sstream>

#include "process_fixture.h"
#include "xl/dli.h"

using namespace request_test;

namespace {

// A serial sub-transaction without frames.
class EmptySerial : public XL::SerialTransaction {
 public:
  using XL::SerialTransaction::SerialTransaction;
  // With no frame to give and a frame count of zero, this sub-transaction carries no device
  // traffic and serves only to show that work was asked for.
  bool GetFrame(int32_t, std::vector<uint8_t>&) override { return false; }
  void SetReply(int32_t, XL::ResponseStatus, const uint8_t*, int32_t) override {}
  int32_t GetFrameCount() override { return 0; }
  bool IsSerial() override { return true; }
  bool IsBroadcast() override { return false; }
  bool IsNoReply(int32_t) override { return false; }
  int32_t GetBroadcastDestination() override { return 0; }
};

// The fixture translator with scripted preparation.
class PreparingTranslator : public FixtureTranslator {
 public:
  using Prepare =
      std::function<bool(PreparingTranslator&, IRefPtr<XL::Transaction>&, XL::Transaction&)>;
  // The base gets an empty device script, so InvokeOnDevice returns null and the values come from
  // the tree.
  PreparingTranslator(IRefPtr<TranslationTree> tree, Prepare prepare)
      : FixtureTranslator(std::move(tree), nullptr), mPrepare(std::move(prepare)) {}
  // Handle, method and argument are dropped, so the script treats each statement alike. The script
  // takes sub before main, the reverse of this signature.
  bool PrepareStatement(uint32_t, uint32_t, DUQType*, XL::Transaction& main,
                        IRefPtr<XL::Transaction>& sub) override {
    return mPrepare(*this, sub, main);
  }
  // Counts the offer before passing it on, so the base class still does its work and the count
  // includes offers that add nothing.
  void AddToSubTransaction(XL::Request* request, XL::Transaction& main,
                           IRefPtr<XL::Transaction>& sub) override {
    ++offers;
    FixtureTranslator::AddToSubTransaction(request, main, sub);
  }
  int offers = 0;

 private:
  Prepare mPrepare;
};

using ProgramTranslatorTest = ProcessFixture;

TEST_F(ProgramTranslatorTest, StatementsAnswerInOrderEachForItself) {
  // Each handle picks one way for a device call to end. Handle 0x10 falls to the default, and its
  // null result lets the tree give its stored 12.
  SeamScope seam(Maker(FixtureTree(), [](uint32_t handle, uint32_t, DUQType* arg) -> DUQType* {
    switch (handle) {
      case 0x20:
        throw XLVYR::MappedVYRException(9, "gone");
      case 0x21:
        // The result is allocated in the argument's own arena. A statement without an argument is
        // encoded with a VoidType, which supplies that arena here.
        return new (arg->blob()) UnsignedType(arg->blob(), 77);
      case 0x22:
        throw ZRXmsg("register 0x22 unreadable");
      case 0x23:
        // A bare code carries no text, so the expected result is "E5" without a colon.
        throw static_cast<Except_type>(5);
      case 0x24:
        throw XLVYR::MappedVYRException(4, "");
      default:
        return nullptr;  // the tree answers
    }
  }));
  ASSERT_TRUE(Run(ProgramRequest({{0x10, 21, nullptr},
                                  {0x20, 21, nullptr},
                                  {0x21, 21, nullptr},
                                  {0x22, 21, nullptr},
                                  {0x23, 21, nullptr},
                                  {0x24, 21, nullptr}})))
      << local.str();
  const auto r = Decoded();
  std::vector<std::string> got;
  for (DUQType* v : r->results) got.push_back(Describe(v));
  // Four of the six statements throw, yet each slot is filled in program order: an error takes the
  // place of its own result and the statements after it still run.
  EXPECT_EQ((std::vector<std::string>{"12u", "E9:gone", "77u", "E3:register 0x22 unreadable", "E5",
                                      "E4"}),
            got);
}

// None of these action words has bit 0x04, which ProgramRequest sets by default to get results.
// The reply must therefore succeed with no results, and only 0x11, which has bit 0x10, gets its
// program back.
TEST_F(ProgramTranslatorTest, ActionsWithoutExecute) {
  SeamScope seam(Maker(FixtureTree(), nullptr));
  struct Case {
    uint16_t actions;
    uint16_t replyActions;
    bool programBack;
  } cases[] = {{0x03, 0x00, false}, {0x11, 0x10, true}, {0x01, 0x00, false}};
  for (const auto& c : cases) {
    const auto request = ProgramRequest({{0x10, 21, nullptr}}, c.actions);
    ASSERT_TRUE(Run(request)) << c.actions;
    const auto r = Decoded();
    const DUQ_MessageImpl& impl = r->message.Body()->GetDUQ_Message()->Impl();
    EXPECT_EQ(c.replyActions, impl.Actions());
    EXPECT_EQ(0, impl.Status());
    EXPECT_EQ(0u, impl.ResultLength());
    // A fresh encoding of the same statement gives the expected length, so the check holds if the
    // encoding changes size.
    EXPECT_EQ(c.programBack ? EncodeProgram({{0x10, 21, nullptr}}).size() : 0u,
              impl.ProgramLength());
    EXPECT_EQ(0u, r->packet.status);
  }
}

TEST_F(ProgramTranslatorTest, ProgramLevelErrorsFailTheCall) {
  {
    SeamScope seam(Maker(FixtureTree(), nullptr));
    // A program message whose bytes hold a value that is not a program.
    auto* duq = new DUQ_Message;
    duq->Impl().SetActions(0x05);
    const uint8_t five[] = {0x61, 0x05};
    duq->Impl().SetProgram(2, five);
    EXPECT_FALSE(Run(RequestPacket(DUQ_MessageIncluded(duq))));
    EXPECT_EQ(u"Invalid VYR Program", LastLogged());
    // A reply sent as a request.
    EXPECT_FALSE(Run(ProgramRequest({{0x10, 21, nullptr}}, 0x04)));
    EXPECT_EQ(u"Not a request", LastLogged());
  }
  {
    // The translator hands out the null tree as it is, so the failure arises when the request runs
    // and not when the translator is made.
    SeamScope seam(Maker(IRefPtr<TranslationTree>(), nullptr));
    EXPECT_FALSE(Run(ProgramRequest({{0x10, 21, nullptr}})));
    EXPECT_EQ(u"No tree", LastLogged());
  }
}

TEST_F(ProgramTranslatorTest, BlockingStatusAnswersWithoutResults) {
  SeamScope seam([](int32_t, const ZRString&) {
    return IRefPtr<XL::Engine>(new PreparingTranslator(
        FixtureTree(), [](PreparingTranslator& t, IRefPtr<XL::Transaction>&, XL::Transaction&) {
          // Preparation reports success, yet the blocking status wins: neither of the two
          // statements gets a result, and the status shows up both in the message and in the
          // packet around it.
          t.SetBlockingStatus(XL::ResponseTimeout);
          return true;
        }));
  });
  ASSERT_TRUE(Run(ProgramRequest({{0x10, 21, nullptr}, {0x10, 21, nullptr}})));
  const auto r = Decoded();
  const DUQ_MessageImpl& impl = r->message.Body()->GetDUQ_Message()->Impl();
  EXPECT_EQ(0x00, impl.Actions());
  EXPECT_EQ(2, impl.Status());  // Timeout
  EXPECT_EQ(0u, impl.ResultLength());
  EXPECT_EQ(2u, r->packet.status);
}

// Covers two ways of never finishing. Without a sub-transaction the statement has nothing to wait
// for and is reported as unpreparable; with a new one on every pass there is always more to do, so
// a limit on passes has to end the loop.
TEST_F(ProgramTranslatorTest, RunLoopAndPreparationAreBounded) {
  {
    // A statement that never gets what it needs.
    SeamScope seam([](int32_t, const ZRString&) {
      return IRefPtr<XL::Engine>(new PreparingTranslator(
          FixtureTree(),
          [](PreparingTranslator&, IRefPtr<XL::Transaction>&, XL::Transaction&) { return false; }));
    });
    EXPECT_FALSE(Run(ProgramRequest({{0x10, 21, nullptr}})));
    EXPECT_NE(std::u16string::npos, LastLogged().find(u"could not be prepared"));
  }
  {
    // A statement that asks for device work on every pass.
    SeamScope seam([](int32_t, const ZRString&) {
      return IRefPtr<XL::Engine>(new PreparingTranslator(
          FixtureTree(),
          [](PreparingTranslator&, IRefPtr<XL::Transaction>& sub, XL::Transaction& main) {
            // A new object on each pass, with the main transaction as its parent, makes every pass
            // look like fresh device work.
            sub = new EmptySerial(&main);
            sub->SetComplete(true);
            return false;
          }));
    });
    EXPECT_FALSE(Run(ProgramRequest({{0x10, 21, nullptr}})));
    EXPECT_NE(std::u16string::npos, LastLogged().find(u"after 1000 passes"));
  }
}

TEST_F(ProgramTranslatorTest, RequestWithoutDeviceWorkEndsAfterOnePass) {
  // A plain pointer for reading the counter later. The engine reference owns the object, so this
  // is valid only while that reference lives.
  PreparingTranslator* made = nullptr;
  SeamScope seam([&made](int32_t, const ZRString&) {
    made = new PreparingTranslator(
        FixtureTree(),
        [](PreparingTranslator&, IRefPtr<XL::Transaction>&, XL::Transaction&) { return true; });
    return IRefPtr<XL::Engine>(made);
  });
  const ClearDUQ_Messages clear;
  std::vector<uint8_t> request = RequestPacket(clear);
  ByteReader in(request.data(), request.size());
  // The transaction and engine are made by hand instead of through Run, because the counter must
  // be read after Execute while the translator still exists.
  IRefPtr<XL::LegacyDLITransaction> root(new XL::LegacyDLITransaction(in, nullptr, nullptr, 0));
  IRefPtr<XL::Engine> engine = XL::CreateEngine(*root);
  ASSERT_TRUE(engine->Execute(*root));
  EXPECT_EQ(2, made->offers);  // the request, then the end marker
}

}  // namespace
