// A 20-statement read program on a mapped device through Process, against a fake meter that
// answers at once: the translator's processor time per request, on one thread and on eight
// (all eight on one device, and each on a device and meter of its own, as a host that polls
// several meters runs). Beside it, measured in the same run: a Modbus TCP round trip over the
// loopback interface (the translator's time should stay under 5% of one) and a memcpy on every
// thread, which shows how the machine itself scales at the time of the run. The runs interleave
// at random, five of each; the end prints the medians.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../tests/xlvyr/translators/mapped_device.h"
#include "ratio_report.h"
#include "xl/process.h"

using namespace mappedtest;

namespace {

constexpr uint32_t kStatements = 20;
constexpr uint32_t kDevice = 77;
constexpr int kMaxThreads = 8;

// A mapped device of kStatements holding registers and its meter.
struct Device {
  explicit Device(uint32_t id) {
    std::vector<Obj> objects;
    Entries entries;
    std::vector<StatementSpec> statements;
    for (uint32_t i = 0; i < kStatements; ++i) {
      objects.push_back({0x1000 + i, 23});
      entries.push_back(Entry(0x1000 + i, ("4" + std::to_string(10001 + i)).c_str()));
      statements.push_back(Read(0x1000 + i));
      meter.Set(4, static_cast<uint16_t>(10000 + i), static_cast<uint16_t>(i));
    }
    meter.SetRecording(false);
    Devices::Instance().Set(id, MakeTree(objects), MakeMap(std::move(entries)));
    request = MappedRequest(id, statements);
  }
  metertest::FakeMeter meter;
  std::vector<uint8_t> request;
};

struct Setup {
  Setup() {
    SetArenaOwnershipCheck(false);
    XL::SetTranslatorRowSource(
        [] {
          return std::vector<XL::TranslatorRow>{{7, "KT2610_LE", 502}};
        },
        [] { return 1e9; });
    XL::SetDeviceTranslatorMaker(&MakeTestTranslator);
    for (int i = 0; i < kMaxThreads; ++i) own.push_back(std::make_unique<Device>(kDevice + 1 + i));
  }
  Device shared{kDevice};
  std::vector<std::unique_ptr<Device>> own;  // one per thread
};

Setup& Shared() {
  static Setup* s = new Setup;
  return *s;
}

void RunRequests(benchmark::State& state, Device& d) {
  std::vector<uint8_t> reply(8192);
  for (auto _ : state) {
    int32_t length = static_cast<int32_t>(reply.size());
    if (!XL::ProcessRequest(&d.meter, d.request.data(), static_cast<int32_t>(d.request.size()),
                            reply.data(), &length, &metertest::FakeMeter::Callback)) {
      state.SkipWithError("Process failed");
      break;
    }
    benchmark::DoNotOptimize(reply.data());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_MappedTwentyReads(benchmark::State& state) {
  RunRequests(state, Shared().shared);
}
BENCHMARK(BM_MappedTwentyReads)->Threads(1)->Threads(kMaxThreads)->UseRealTime();

void BM_MappedTwentyReadsOwnDevice(benchmark::State& state) {
  RunRequests(state, *Shared().own[static_cast<size_t>(state.thread_index())]);
}
BENCHMARK(BM_MappedTwentyReadsOwnDevice)->Threads(1)->Threads(kMaxThreads)->UseRealTime();

// Each thread copies a buffer of its own that stays in its core's cache.
void BM_Memcpy(benchmark::State& state) {
  std::vector<uint8_t> from(16384, 1);
  std::vector<uint8_t> to(from.size());
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Memcpy)->Threads(1)->Threads(kMaxThreads)->UseRealTime();

// A Modbus TCP server on the loopback interface answering every read of 20 registers.
class LoopbackServer {
 public:
  LoopbackServer() {
    mListen = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(mListen, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(mListen, 1);
    socklen_t n = sizeof a;
    getsockname(mListen, reinterpret_cast<sockaddr*>(&a), &n);
    mPort = ntohs(a.sin_port);
    mThread = std::thread([this] { Serve(); });
    mThread.detach();
  }
  uint16_t Port() const { return mPort; }

 private:
  void Serve() {
    const int c = accept(mListen, nullptr, nullptr);
    const int one = 1;
    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    uint8_t request[12];
    std::vector<uint8_t> reply(9 + 2 * kStatements, 0);
    for (;;) {
      size_t got = 0;
      while (got < sizeof request) {
        const ssize_t r = recv(c, request + got, sizeof request - got, 0);
        if (r <= 0) return;
        got += static_cast<size_t>(r);
      }
      std::copy(request, request + 4, reply.begin());
      reply[5] = static_cast<uint8_t>(3 + 2 * kStatements);
      reply[6] = request[6];
      reply[7] = 3;
      reply[8] = static_cast<uint8_t>(2 * kStatements);
      if (send(c, reply.data(), reply.size(), 0) <= 0) return;
    }
  }

  int mListen = -1;
  uint16_t mPort = 0;
  std::thread mThread;
};

void BM_LoopbackModbusTcpRoundTrip(benchmark::State& state) {
  static LoopbackServer* server = new LoopbackServer;
  static int c = [] {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(server->Port());
    connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    const int one = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return s;
  }();
  const uint8_t request[12] = {0, 1, 0, 0, 0, 6, 1, 3, 0x27, 0x10, 0, kStatements};
  std::vector<uint8_t> reply(9 + 2 * kStatements);
  for (auto _ : state) {
    if (send(c, request, sizeof request, 0) != static_cast<ssize_t>(sizeof request)) {
      state.SkipWithError("send failed");
      break;
    }
    size_t got = 0;
    while (got < reply.size()) {
      const ssize_t r = recv(c, reply.data() + got, reply.size() - got, 0);
      if (r <= 0) break;
      got += static_cast<size_t>(r);
    }
  }
}
BENCHMARK(BM_LoopbackModbusTcpRoundTrip)->UseRealTime();

// Prints the medians of the runs: the translator's CPU against the round trip, and scaling.
class Report : public bench::RatioReporter {
 public:
  Report() : RatioReporter({}) {}
  void Finalize() override {
    RatioReporter::Finalize();
    const std::string one = "/real_time/threads:1";
    const std::string eight = "/real_time/threads:" + std::to_string(kMaxThreads);
    const double cpu = Median(mTimes["BM_MappedTwentyReads" + one]);
    const double trip = Median(mRealTimes["BM_LoopbackModbusTcpRoundTrip/real_time"]);
    std::printf("\nmedians of the runs\n");
    std::printf("  translator CPU per request        %8.0f ns\n", cpu);
    std::printf("  loopback Modbus TCP round trip    %8.0f ns\n", trip);
    std::printf("  CPU / round trip (goal < 0.05)    %8.3f\n", trip > 0 ? cpu / trip : 0.0);
    std::printf("throughput on %d threads / on one (goal 6)\n", kMaxThreads);
    for (const char* b : {"BM_MappedTwentyReads", "BM_MappedTwentyReadsOwnDevice", "BM_Memcpy"}) {
      const double a = Median(mRates[b + one]);
      const double n = Median(mRates[b + eight]);
      std::printf("  %-31s %8.2f\n", b + 3, a > 0 ? n / a : 0.0);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  Report report;
  return bench::RunInterleaved(argc, argv, report);
}
