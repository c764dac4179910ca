// Many threads run mixed read and write programs on several mapped devices against one fake
// meter: every reply decodes, and every value a thread wrote reads back.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "mapped_fixture.h"

namespace mappedtest {
namespace {

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
// Sixteen threads send programs to eight devices at once, two threads to a device, and each
// program writes the thread's own register and reads it back along with shared ones. The devices
// and the shared meter values are set up before the first thread starts. Threads only count
// failures in an atomic; the one assertion runs after all have joined.
constexpr int kPrograms = 150;  // sanitizers run the same mix, fewer times
#else
// Thread t writes values from t * 1000 upwards, so with at most 1000 programs no two threads write
// the same value and a mixed-up answer shows.
constexpr int kPrograms = 1000;
#endif
constexpr int kThreads = 16;
constexpr int kDevices = 8;

class MappedConcurrentTest : public MappedFixture {};

TEST_F(MappedConcurrentTest, ConcurrentProgramsOnEightDevices) {
  std::vector<uint32_t> devices;
  for (int d = 0; d < kDevices; ++d) {
    // Each device is a unit of its own on the meter; each thread writes registers of its own.
    const std::string unit = std::to_string(d + 1) + ":";
    Entries e;
    std::vector<Obj> objects;
    // Threads t and t + 8 share a device and use handles 0x100 and 0x101. The thread count must
    // stay a multiple of the device count, or a thread would get a handle without an entry. The
    // address takes a single digit here, so at most nine threads fit on a device.
    for (int t = 0; t < kThreads / kDevices; ++t) {
      e.push_back(Entry(0x100 + t, (unit + "40010" + std::to_string(t + 1)).c_str(),
                        XLVYR::MBF_U16_21, "RW"));
      objects.push_back({0x100u + t, 23});
    }
    e.push_back(Entry(0x200, (unit + "400201").c_str()));
    objects.push_back({0x200, 23});
    e.push_back(Entry(0x201, (unit + "400202").c_str()));
    e.back()->CacheSpec = "C";
    objects.push_back({0x201, 23});
    e.push_back(Entry(0x202, (unit + "400301").c_str(), XLVYR::MBF_U16_21, "RW"));
    e.back()->SetupReg = true;
    objects.push_back({0x202, 23});
    devices.push_back(AddDevice(objects, std::move(e)));
    meter.Set(4, 200, static_cast<uint16_t>(100 + d), d + 1);
    meter.Set(4, 201, static_cast<uint16_t>(200 + d), d + 1);
  }
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const int d = t % kDevices;
      const uint32_t own = 0x100 + static_cast<uint32_t>(t / kDevices);
      std::vector<uint8_t> out(8192);
      for (int i = 0; i < kPrograms; ++i) {
        const double value = (t * 1000 + i) % 60000;
        const std::vector<uint8_t> request = MappedRequest(
            devices[d],
            {WriteNumber(own, value), Read(own), Read(0x200), Read(0x201), Read(0x202, 80)});
        // The length goes in as the buffer size and comes back as the reply size, so it is set
        // again for each program.
        int32_t length = static_cast<int32_t>(out.size());
        if (!XL::ProcessRequest(&meter, request.data(), static_cast<int32_t>(request.size()),
                                out.data(), &length, &metertest::FakeMeter::Callback)) {
          ++failures;
          continue;
        }
        std::unique_ptr<request_test::Reply> r =
            request_test::ReadReply(out.data(), static_cast<size_t>(length));
        // On device 3, for example, the shared registers answer 103.0 and 203.0. The fifth answer
        // is a time, so only its presence is checked.
        const std::vector<std::string> expected = {
            "true", std::to_string(static_cast<int>(value)) + ".0", std::to_string(100 + d) + ".0",
            std::to_string(200 + d) + ".0"};
        std::vector<std::string> got;
        for (size_t k = 0; k < r->results.size() && k < 4; ++k) {
          got.push_back(request_test::Describe(r->results[k]));
        }
        if (got != expected || r->results.size() != 5) ++failures;
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace mappedtest
