// Requests for mapped devices through Process: the mapped devices of mapped_device.h, a fake
// meter behind the host callback, an injected clock and the trace lines watched.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "../../xl/process_fixture.h"
#include "mapped_device.h"
#include "tools/clock.h"
#include "xlvyr/translators/mapped_trace.h"

namespace mappedtest {

class MappedFixture : public request_test::ProcessFixture {
 protected:
  // Runs one program on the device through Process; the results described, one per
  // statement ("E<code>:<text>" for an error), or "status <n>" when the reply carries none.
  std::vector<std::string> Call(uint32_t deviceId, const std::vector<StatementSpec>& statements,
                                metertest::FakeMeter* other = nullptr) {
    metertest::FakeMeter& m = other ? *other : meter;
    const std::vector<uint8_t> request = MappedRequest(deviceId, statements);
    reply.assign(8192, 0xEE);
    replyLength = static_cast<int32_t>(reply.size());
    const bool ok = XL::ProcessRequest(&m, request.data(), static_cast<int32_t>(request.size()),
                                       reply.data(), &replyLength, &metertest::FakeMeter::Callback);
    if (!ok) {
      fprintf(stderr, "LOG: %s\n", Local().c_str());
      return {"failed"};
    }
    std::unique_ptr<request_test::Reply> r = Decoded();
    std::vector<std::string> out;
    for (DUQType* v : r->results) out.push_back(request_test::Describe(v));
    if (out.empty()) out.push_back("status " + std::to_string(r->packet.status));
    return out;
  }
  // A device of its own for each test: records of a device live for the process.
  uint32_t AddDevice(const std::vector<Obj>& objects, Entries entries,
                     const std::function<void(TranslationMap&)>& configure = {}) {
    const uint32_t id = NewDeviceId();
    Devices::Instance().Set(id, MakeTree(objects), MakeMap(std::move(entries), configure));
    return id;
  }

  void SetUp() override {
    request_test::ProcessFixture::SetUp();
    XLVYR::SetMappedTraceWatcher([this](const ZRString& line) {
      std::lock_guard<std::mutex> hold(traceLock);
      trace.push_back(line.Str());
    });
  }
  void TearDown() override {
    XLVYR::SetMappedTraceWatcher(nullptr);
    XLVYR::MappedTraceChannel().SetEnabled(false);
    request_test::ProcessFixture::TearDown();
  }
  std::vector<std::string> Trace() {
    std::lock_guard<std::mutex> hold(traceLock);
    return trace;
  }

  ManualTimeSource clock{1000000, 1.7e9};
  ScopedTimeSource clockScope{clock};
  request_test::SeamScope seam{&MakeTestTranslator};
  metertest::FakeMeter meter;
  std::mutex traceLock;
  std::vector<std::string> trace;
};

}  // namespace mappedtest
