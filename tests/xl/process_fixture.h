// Requests through Process in the test's own process: the system log captured (local lines and
// the service's calls), replies decoded, device translators installed through the seam.
#pragma once

#include <gtest/gtest.h>

#include <sstream>

#include "../tools/syslog_fakes.h"
#include "request_fixture.h"
#include "tools/syslog.h"
#include "xl/process.h"

namespace request_test {

// The component overrides are members, so they are in place before SetUp and last until after
// TearDown.
class ProcessFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    SetArenaOwnershipCheck(false);
    SetSystemLogLocalStream(&local);
  }
  void TearDown() override {
    // local dies with the fixture, so the log must let go of it first.
    SetSystemLogLocalStream(nullptr);
    SetArenaOwnershipCheck(true);
  }

  // Runs one request; the reply lands in reply (capacity bytes).
  bool Run(const std::vector<uint8_t>& request, size_t capacity = 4096) {
    // The 0xEE filling makes bytes that were not written stand out from real zeros. replyLength
    // goes in as the capacity and comes back as the reply's length.
    reply.assign(capacity, 0xEE);
    replyLength = static_cast<int32_t>(capacity);
    return XL::ProcessRequest(nullptr, request.data(), static_cast<int32_t>(request.size()),
                              reply.data(), &replyLength, nullptr);
  }
  // Call it only after a Run that wrote a reply: a length of -1 would turn into a huge size.
  std::unique_ptr<Reply> Decoded() const {
    return ReadReply(reply.data(), static_cast<size_t>(replyLength));
  }
  std::string Local() const { return local.str(); }
  std::u16string LastLogged() const {
    return service.calls.empty() ? std::u16string() : service.calls.back().text;
  }

  // The lambda holds its own copies of tree and device. Each call makes a new translator on the
  // same tree, whatever id and name it gets.
  static XL::DeviceTranslatorMaker Maker(IRefPtr<TranslationTree> tree,
                                         FixtureTranslator::DeviceScript device = nullptr) {
    return [tree, device](int32_t, const ZRString&) {
      return IRefPtr<XL::Engine>(new FixtureTranslator(tree, device));
    };
  }

  std::ostringstream local;
  // Declared before serviceFake, whose factory is given it, and so destroyed after it.
  diagtest::ServiceLog service;
  Platform::ScopedComponentOverride serviceFake{Platform::kSystemLogServiceProgId,
                                                diagtest::SystemLogFactory(service)};
  Platform::ScopedComponentOverride nodeFake{
      Platform::kDatabaseSettingsProgId,
      [] { return std::make_shared<diagtest::FakeNodeName>(u"NODE"); }};
  Platform::ScopedComponentOverride zoneFake{Platform::kTimeZoneServiceProgId,
                                             [] { return std::make_shared<diagtest::UtcZone>(); }};
  std::vector<uint8_t> reply;
  int32_t replyLength = 0;
};

}  // namespace request_test
