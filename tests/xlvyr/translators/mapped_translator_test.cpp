// The mapped translator's device set-up through Process: loading tree and map, rebuilding the
// cache and modules when the map changes, retrying a failed module build, trace lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "mapped_fixture.h"
#include "xlvyr/device/device_info.h"

namespace mappedtest {
namespace {

// Checks how a device is set up on its first request and what later requests set up again. Tests
// swap the tree or map in Devices, or make module builds fail, and then send a plain read. The
// effect is seen in the answer, the build counter, the trace lines and the log. Time moves only
// through the injected clock, so the retry steps are exact.
class MappedSetupTest : public MappedFixture {
 protected:
  uint32_t SimpleDevice(const std::function<void(TranslationMap&)>& configure = {}) {
    Entries e;
    e.push_back(Entry(0x100, "400101"));
    return AddDevice({{0x100, 23}}, std::move(e), configure);
  }
  size_t CountTrace(const std::string& text) {
    const std::vector<std::string> lines = Trace();
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& l) { return l.find(text) != std::string::npos; });
  }
  // Counts occurrences in the whole log text, where CountTrace counts the lines that contain the
  // text.
  size_t CountLocal(const std::string& text) {
    const std::string all = Local();
    size_t n = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n;
  }
};

// Address 400101 is register 101 counted from one, so the frame asks for start 100, 0x0064, after
// function code 3 and ends with a count of one register.
TEST_F(MappedSetupTest, ReadsARegisterOfTheMeter) {
  const uint32_t id = SimpleDevice();
  meter.Set(4, 100, 1234);
  EXPECT_EQ(Call(id, {Read(0x100)}), std::vector<std::string>{"1234.0"});
  ASSERT_EQ(meter.FrameCount(), 1u);
  EXPECT_EQ(meter.Frames()[0].pdu, (std::vector<uint8_t>{0x03, 0x00, 0x64, 0x00, 0x01}));
}

TEST_F(MappedSetupTest, MissingTreeOrMapFailsTheRequest) {
  const uint32_t id = SimpleDevice();
  IRefPtr<TranslationMap> map = Devices::Instance().With(id, [](DeviceSetup& s) { return s.map; });
  Devices::Instance().Set(id, nullptr, map);
  EXPECT_EQ(Call(id, {Read(0x100)}), std::vector<std::string>{"failed"});
  EXPECT_NE(Local().find("Tree missing"), std::string::npos);
  // The tree is put back before the map is taken away, so the second failure can come only from
  // the missing map.
  Devices::Instance().Set(id, MakeTree({{0x100, 23}}), nullptr);
  EXPECT_EQ(Call(id, {Read(0x100)}), std::vector<std::string>{"failed"});
  EXPECT_NE(Local().find("Translation map missing"), std::string::npos);
  EXPECT_EQ(meter.FrameCount(), 0u);
}

// Calls one and two share the same clock time and cause one build. Each step of 1001 ms then
// allows one more: builds two and three fail and the fourth succeeds. The reads are answered
// throughout, and the three failures leave a single log line.
TEST_F(MappedSetupTest, FailedModuleBuildIsRetriedOnceASecondAndLoggedOnce) {
  const uint32_t id = SimpleDevice();
  Devices::Instance().With(id, [](DeviceSetup& s) { return s.failingBuilds = 3; });
  meter.Set(4, 100, 7);
  const std::string text =
      "Invalid translation map or tree file. Create module or sequencer failed.";
  // The device's reads are answered while its modules cannot be built.
  EXPECT_EQ(Call(id, {Read(0x100)}), std::vector<std::string>{"7.0"});
  EXPECT_EQ(Call(id, {Read(0x100)}), std::vector<std::string>{"7.0"});
  auto builds = [id] {
    return Devices::Instance().With(id, [](DeviceSetup& s) { return s.builds; });
  };
  EXPECT_EQ(builds(), 1);
  clock.AdvanceMs(1001);
  EXPECT_EQ(Call(id, {Read(0x100)}), std::vector<std::string>{"7.0"});
  EXPECT_EQ(builds(), 2);
  clock.AdvanceMs(1001);
  Call(id, {Read(0x100)});
  clock.AdvanceMs(1001);
  Call(id, {Read(0x100)});
  EXPECT_EQ(builds(), 4);  // the fourth succeeded
  // Five seconds are well past the retry interval, so an unchanged count shows that a success ends
  // the retries.
  clock.AdvanceMs(5000);
  Call(id, {Read(0x100)});
  EXPECT_EQ(builds(), 4);
  EXPECT_EQ(CountLocal(text), 1u);
}

TEST_F(MappedSetupTest, TreeReloadKeepsTheCacheAndMapReloadRebuildsIt) {
  const uint32_t id = SimpleDevice([](TranslationMap& m) { m.EnableTracing = true; });
  Call(id, {Read(0x100)});
  IRefPtr<XLVYR::DeviceInfo> device = XLVYR::GetDeviceInfo(id);
  IRefPtr<XLVYR::Cache> cache = device->GetCache();
  // Holding references to the old tree and cache keeps them alive, so a new object cannot reuse
  // their address and the pointer comparisons below can be relied on.
  IRefPtr<TranslationTree> tree = device->GetTree();
  ASSERT_TRUE(cache);
  EXPECT_EQ(CountTrace("Initialized cache with"), 1u);
  // A mark unlike the clock's time; the reload of the tree must replace it with the current
  // seconds.
  device->SetChangeTime(5);
  IRefPtr<TranslationMap> map = device->GetMap();
  Devices::Instance().Set(id, MakeTree({{0x100, 23}}), map);
  Call(id, {Read(0x100)});
  EXPECT_NE(device->GetTree().Get(), tree.Get());
  EXPECT_EQ(device->GetCache().Get(), cache.Get());
  EXPECT_EQ(device->ChangeTime(), static_cast<int64_t>(clock.UnixSeconds()));
  EXPECT_EQ(CountTrace("Initialized cache with"), 1u);
  EXPECT_EQ(CountTrace("Updating map and tree information."), 2u);

  Entries e;
  e.push_back(Entry(0x100, "400101"));
  // The new map has the same single entry as the old one. It is still a different object, and that
  // is enough for the cache to be rebuilt.
  Devices::Instance().Set(id, device->GetTree(),
                          MakeMap(std::move(e), [](TranslationMap& m) { m.EnableTracing = true; }));
  Call(id, {Read(0x100)});
  EXPECT_NE(device->GetCache().Get(), cache.Get());
  EXPECT_EQ(CountTrace("Initialized cache with"), 2u);
}

// Every entry is cached, so n entries must give n items, and the number of buckets grows with
// them: 11 for 20 items, 23 for 25 and 601 for 2001.
TEST_F(MappedSetupTest, CacheSizeTraceChoosesTheBucketCount) {
  const std::pair<uint32_t, uint32_t> cases[] = {{20, 11}, {25, 23}, {2001, 601}};
  for (const auto& [n, buckets] : cases) {
    std::vector<Obj> objects;
    Entries e;
    for (uint32_t i = 0; i < n; ++i) {
      objects.push_back({0x1000 + i, 23});
      // Starting at 10001 keeps the addresses six digits long: 410001 for the first entry and
      // 412001 for the last of 2001.
      e.push_back(Entry(0x1000 + i, ("4" + std::to_string(10001 + i)).c_str()));
      e.back()->CacheSpec = "C";
    }
    const uint32_t id =
        AddDevice(objects, std::move(e), [](TranslationMap& m) { m.EnableTracing = true; });
    Call(id, {Read(0x1000, 3)});
    // Trace lines pile up over the loop, so the device id in the prefix keeps the cases apart.
    const std::string prefix = "[Device:" + std::to_string(id) + "] ";
    EXPECT_EQ(CountTrace(prefix + "Initialized cache with " + std::to_string(n) + " items."), 1u);
    EXPECT_EQ(CountTrace(prefix + "Cache size[" + std::to_string(n) + "] buckets[" +
                         std::to_string(buckets) + "]"),
              1u);
  }
}

TEST_F(MappedSetupTest, ConcurrentFirstRequestsBuildTheDeviceOnce) {
  const uint32_t id = SimpleDevice();
  meter.Set(4, 100, 9);
  std::vector<std::thread> threads;
  // Sized before the threads start, so each thread fills its own element and the outer vector
  // never moves.
  std::vector<std::vector<std::string>> results(8);
  for (size_t t = 0; t < results.size(); ++t) {
    threads.emplace_back([&, t] {
      // Call is not used here because it writes the reply buffer and length of the fixture, which
      // the threads would share. A failed request leaves its result list empty and so fails the
      // comparison below.
      const std::vector<uint8_t> request = MappedRequest(id, {Read(0x100)});
      std::vector<uint8_t> out(4096);
      int32_t length = static_cast<int32_t>(out.size());
      if (XL::ProcessRequest(&meter, request.data(), static_cast<int32_t>(request.size()),
                             out.data(), &length, &metertest::FakeMeter::Callback)) {
        std::unique_ptr<request_test::Reply> r =
            request_test::ReadReply(out.data(), static_cast<size_t>(length));
        for (DUQType* v : r->results) results[t].push_back(request_test::Describe(v));
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r, std::vector<std::string>{"9.0"});
  EXPECT_EQ(Devices::Instance().With(id, [](DeviceSetup& s) { return s.builds; }), 1);
}

}  // namespace
}  // namespace mappedtest
