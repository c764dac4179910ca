// Requests through the built shared library, loaded the way the host loads it.
#include <dlfcn.h>
#include <sqlite3.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "../child_process.h"
#include "library_host.h"
#include "request_fixture.h"
#include "xl/host_callback.h"

using namespace library_test;
using namespace request_test;

namespace {

using RawProcessFn = uint8_t (*)(void*, const uint8_t*, int32_t, uint8_t*, int32_t*, HostCallback);

// RTLD_NOW resolves the module's functions at load time, so a missing symbol fails here and not in
// the middle of a request. RTLD_LOCAL keeps its symbols from serving later loads. The check is an
// EXPECT because ASSERT needs a void function; callers assert on the null result.
RawProcessFn LoadProcess() {
  void* module = ::dlopen(KT_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
  EXPECT_NE(nullptr, module) << ::dlerror();
  return module ? reinterpret_cast<RawProcessFn>(::dlsym(module, "Process")) : nullptr;
}

// The translator id sits in bytes 6 and 7, low byte first, so id 8 becomes 8, 0. The request is
// taken by value, which leaves the caller's copy unchanged, and must hold at least eight bytes.
std::vector<uint8_t> WithTranslator(std::vector<uint8_t> request, uint16_t id) {
  request[6] = static_cast<uint8_t>(id);
  request[7] = static_cast<uint8_t>(id >> 8);
  return request;
}

TEST(SharedLibrary, DatabaseThatAppearsLaterAndTranslatorNames) {
  // The module stays loaded once loaded: a process of its own loads it with these settings.
  child_process::InFreshProcess([] {
    SetArenaOwnershipCheck(false);
    LibraryHost host;
    RawProcessFn process = LoadProcess();
    ASSERT_NE(nullptr, process);
    const auto request = ProgramRequest({{0x10, 21, nullptr}});
    std::vector<uint8_t> reply(4096);
    auto run = [&](const std::vector<uint8_t>& r) {
      // The length goes in as the buffer's capacity and is passed by pointer, so it is set afresh
      // for each call.
      int32_t n = static_cast<int32_t>(reply.size());
      return process(nullptr, r.data(), static_cast<int32_t>(r.size()), reply.data(), &n, nullptr);
    };
    EXPECT_EQ(0, run(request));
    EXPECT_NE(std::string::npos, host.Console().find("unable to open database file"))
        << host.Console();

    host.CreateDatabase();
    // The same bytes in the same loaded module now get past the database and stop at the tree file
    // name. This shows that the first failure to open the database is not remembered.
    EXPECT_EQ(0, run(request));
    EXPECT_NE(std::string::npos,
              host.Console().find("Could not find tree filename for device with ID = 42."))
        << host.Console();
    // Only the translator id differs, so the new message comes from the translator's name being
    // refused.
    EXPECT_EQ(0, run(WithTranslator(request, 8)));
    EXPECT_NE(std::string::npos,
              host.Console().find("Translator 'OTHER' not supported by LIBKT2610.SO"))
        << host.Console();
  });
}

TEST(SharedLibrary, MutatedRequestsAnswerTrueOrFalse) {
  // The module stays loaded once loaded: a process of its own loads it with these settings.
  child_process::InFreshProcess([] {
    SetArenaOwnershipCheck(false);
    LibraryHost host;
    host.CreateDatabase();
    RawProcessFn process = LoadProcess();
    ASSERT_NE(nullptr, process);
    const std::vector<std::vector<uint8_t>> seeds = {
        ProgramRequest({{0x10, 21, nullptr}, {0x11, 2, nullptr}}),
        WithTranslator(ProgramRequest({{0x10, 21, nullptr}}), 8),
        RequestPacket(ClearDUQ_Messages(ZEMT_Address(3))),
        RequestPacket(ChangePasswordMessage(0x03, ZEMT_Password())),
    };
    // A fixed seed gives the same sequence on each run, so a failing request can be produced
    // again.
    std::mt19937 random(2610);
    std::vector<uint8_t> reply(512);
    // One counter for each value a uint8_t can take, so an unexpected answer is counted and not
    // written out of bounds.
    int answers[256] = {};
    for (int i = 0; i < 100000; ++i) {
      std::vector<uint8_t> r = seeds[static_cast<size_t>(i) % seeds.size()];
      const int edits = 1 + static_cast<int>(random() % 4);
      for (int e = 0; e < edits; ++e) {
        // The size is never zero here: cutting keeps at + 1 bytes, so at least one is left and the
        // remainder is defined.
        const size_t at = random() % r.size();
        switch (random() % 4) {
          case 0:
            r[at] = static_cast<uint8_t>(random());
            break;
          case 1:
            r[at] ^= static_cast<uint8_t>(1u << (random() % 8));
            break;
          case 2:
            // Cuts the request after the chosen byte. If that is the last byte, nothing changes.
            r.resize(at + 1);
            break;
          default:
            r.insert(r.begin() + static_cast<long>(at), static_cast<uint8_t>(random()));
            break;
        }
      }
      // Some requests claim more bytes than they hold, some a tiny reply buffer.
      int32_t length = static_cast<int32_t>(random() % 3 == 0 ? 7 : reply.size());
      ++answers[process(nullptr, r.data(), static_cast<int32_t>(r.size()), reply.data(), &length,
                        nullptr)];
    }
    // What a mutated request should answer is not known, so the test asks only that each call
    // returns, and with 0 or 1. Any other value would leave this sum short.
    EXPECT_EQ(100000, answers[0] + answers[1]);
  });
}

}  // namespace
