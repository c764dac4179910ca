// The main job's cost: the demo program (every demo register read) through the library and the
// host tool's Modbus TCP transport against the simulated meter on loopback, on one client
// thread and on eight, beside the same registers read directly with libmodbus against the same
// meter in the same run. Prints requests per second, the library's overhead as a ratio, and the
// latency of one request (median and 99th percentile).
// Beside them the library's own processor time: the demo program against a fake meter that
// answers every frame at once with what the simulated meter answered it, at a host response
// capacity of 4,096 bytes and of 70,000, over the round trips the request needs (its frames
// read directly with libmodbus, measured in the same run).
#include <benchmark/benchmark.h>
#include <modbus/modbus.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "../tests/host/demo_environment.h"
#include "../tests/xl/request_fixture.h"
#include "modbus_tcp_transport.h"
#include "platform/host_settings.h"
#include "ratio_report.h"
#include "xl/dll_main.h"
#include "xl/process.h"

namespace {

// The replies the simulated meter gave to the frames of one demo request, in their order.
struct RecordedMeter {
  ModbusTcpTransport* tcp = nullptr;  // while recording
  std::vector<std::vector<uint8_t>> replies;
  size_t next = 0;

  static int32_t Record(void* context, const uint8_t* frame, int32_t frameLength,
                        uint8_t* replyBuffer, int32_t* replyLength) {
    auto* m = static_cast<RecordedMeter*>(context);
    const int32_t result =
        ModbusTcpTransport::Callback(m->tcp, frame, frameLength, replyBuffer, replyLength);
    const int32_t n = replyLength ? *replyLength : 0;
    m->replies.emplace_back(replyBuffer, replyBuffer + (n > 0 ? n : 0));
    return result;
  }
  // Answers the frames in the recorded order, at once.
  static int32_t Replay(void* context, const uint8_t*, int32_t, uint8_t* replyBuffer,
                        int32_t* replyLength) {
    auto* m = static_cast<RecordedMeter*>(context);
    const std::vector<uint8_t>& reply = m->replies[m->next];
    m->next = (m->next + 1) % m->replies.size();
    if (!replyLength || static_cast<size_t>(*replyLength) < reply.size()) return 0;
    std::memcpy(replyBuffer, reply.data(), reply.size());
    *replyLength = static_cast<int32_t>(reply.size());
    return 0;
  }
};

struct Environment {
  std::string dir;
  demo::SimulatedMeter meter;
  std::vector<uint8_t> request;
  RecordedMeter recorded;
};
Environment* gEnv = nullptr;

// Latencies in microseconds by benchmark name, gathered from every thread and repetition.
std::mutex gLatencyLock;
std::map<std::string, std::vector<double>> gLatencies;

void Record(const char* name, const benchmark::State& state, std::vector<double>& samples) {
  std::lock_guard<std::mutex> hold(gLatencyLock);
  std::vector<double>& all =
      gLatencies[std::string(name) + "/real_time/threads:" + std::to_string(state.threads())];
  all.insert(all.end(), samples.begin(), samples.end());
}

double Micros(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - since)
      .count();
}

void BM_LibraryDemoProgram(benchmark::State& state) {
  // One connection per client thread, as the host keeps one per meter and channel.
  ModbusTcpTransport tcp("127.0.0.1", gEnv->meter.Port(), 1000);
  std::vector<uint8_t> reply(65536);
  std::vector<double> samples;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    int32_t length = static_cast<int32_t>(reply.size());
    const bool ok =
        XL::ProcessRequest(&tcp, gEnv->request.data(), static_cast<int32_t>(gEnv->request.size()),
                           reply.data(), &length, &ModbusTcpTransport::Callback);
    samples.push_back(Micros(start));
    if (!ok) {
      state.SkipWithError("Process failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  Record("BM_LibraryDemoProgram", state, samples);
}
BENCHMARK(BM_LibraryDemoProgram)->Threads(1)->Threads(8)->UseRealTime();

// The library's own cost: the meter answers every frame at once. The argument is the response
// capacity the host gives.
void BM_LibraryDemoProgramFakeMeter(benchmark::State& state) {
  RecordedMeter meter = gEnv->recorded;
  meter.next = 0;
  std::vector<uint8_t> reply(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    int32_t length = static_cast<int32_t>(reply.size());
    if (!XL::ProcessRequest(&meter, gEnv->request.data(),
                            static_cast<int32_t>(gEnv->request.size()), reply.data(), &length,
                            &RecordedMeter::Replay)) {
      state.SkipWithError("Process failed");
      break;
    }
    benchmark::DoNotOptimize(reply.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LibraryDemoProgramFakeMeter)->Arg(4096)->Arg(70000)->UseRealTime();

// The messages the library sends for the demo program, read with libmodbus's client.
void BM_DirectLibmodbus(benchmark::State& state) {
  modbus_t* ctx = modbus_new_tcp("127.0.0.1", gEnv->meter.Port());
  if (!ctx || modbus_connect(ctx) != 0) {
    state.SkipWithError("cannot connect to the simulated meter");
    if (ctx) modbus_free(ctx);
    return;
  }
  uint16_t words[125];
  uint8_t bits[8];
  std::vector<double> samples;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const bool ok = modbus_read_registers(ctx, 6000, 2, words) == 2 &&
                    modbus_read_registers(ctx, 3000, 22, words) == 22 &&
                    modbus_read_registers(ctx, 3100, 20, words) == 20 &&
                    modbus_read_registers(ctx, 3200, 7, words) == 7 &&
                    modbus_read_registers(ctx, 5259, 4, words) == 4 &&
                    modbus_read_registers(ctx, 500, 4, words) == 4 &&
                    modbus_read_input_registers(ctx, 0, 1, words) == 1 &&
                    modbus_read_bits(ctx, 0, 1, bits) == 1 &&
                    modbus_read_input_bits(ctx, 0, 1, bits) == 1;
    samples.push_back(Micros(start));
    if (!ok) {
      state.SkipWithError("a direct read failed");
      break;
    }
  }
  modbus_close(ctx);
  modbus_free(ctx);
  state.SetItemsProcessed(state.iterations());
  Record("BM_DirectLibmodbus", state, samples);
}
BENCHMARK(BM_DirectLibmodbus)->Threads(1)->Threads(8)->UseRealTime();

bool SetUpEnvironment(Environment& env) {
  char pattern[] = "/tmp/kt2610_bench_XXXXXX";
  if (!::mkdtemp(pattern)) return false;
  env.dir = pattern;
  demo::WriteDeviceFiles(env.dir);
  if (!demo::WriteDatabase(env.dir + "/config.db", XL::GetOwnDllName().Str()) ||
      !demo::WriteFile(env.dir + "/host.ini", demo::Settings(env.dir)))
    return false;
  Platform::ReplaceHostSettings(Platform::HostSettings::FromText(demo::Settings(env.dir)));
  env.meter.SetDirectory(env.dir);
  if (!env.meter.Start()) return false;
  std::vector<request_test::StatementSpec> program;
  std::istringstream lines(demo::ReadFile(KT_SOURCE_DIR "/demo/read_all.txt"));
  for (std::string line; std::getline(lines, line);)
    if (!line.empty() && line[0] != '#')
      program.push_back({static_cast<uint32_t>(std::stoul(line, nullptr, 0)), 21, nullptr});
  env.request = request_test::ProgramRequest(program);
  // One request first: the device's files are loaded, and every answer must be a value.
  ModbusTcpTransport tcp("127.0.0.1", env.meter.Port(), 1000);
  std::vector<uint8_t> reply(65536);
  int32_t length = static_cast<int32_t>(reply.size());
  if (!XL::ProcessRequest(&tcp, env.request.data(), static_cast<int32_t>(env.request.size()),
                          reply.data(), &length, &ModbusTcpTransport::Callback))
    return false;
  auto decoded = request_test::ReadReply(reply.data(), static_cast<size_t>(length));
  if (decoded->results.size() != program.size()) return false;
  for (DUQType* v : decoded->results)
    if (request_test::Describe(v)[0] == 'E') return false;
  std::printf("demo program: %zu reads in %zu frames a request\n", program.size(),
              tcp.FramesSent());
  // The next request's frames and answers: the fake meter's. The one before set the clock.
  env.recorded.tcp = &tcp;
  length = static_cast<int32_t>(reply.size());
  if (!XL::ProcessRequest(&env.recorded, env.request.data(),
                          static_cast<int32_t>(env.request.size()), reply.data(), &length,
                          &RecordedMeter::Record))
    return false;
  env.recorded.tcp = nullptr;
  // Every answer through the fake meter must be a value too.
  RecordedMeter fake = env.recorded;
  length = static_cast<int32_t>(reply.size());
  if (!XL::ProcessRequest(&fake, env.request.data(), static_cast<int32_t>(env.request.size()),
                          reply.data(), &length, &RecordedMeter::Replay) ||
      fake.next != 0)
    return false;
  decoded = request_test::ReadReply(reply.data(), static_cast<size_t>(length));
  if (decoded->results.size() != program.size()) return false;
  for (DUQType* v : decoded->results)
    if (request_test::Describe(v)[0] == 'E') return false;
  return true;
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace

// The library's processor time per request against the fake meter over the real time of the
// round trips of its frames read directly (one client thread).
class Report : public bench::RatioReporter {
 public:
  explicit Report(std::vector<bench::RatioTable> tables) : RatioReporter(std::move(tables)) {}
  void Finalize() override {
    RatioReporter::Finalize();
    const double trips = Median(mRealTimes["BM_DirectLibmodbus/real_time/threads:1"]);
    std::printf("\nlibrary CPU per request (fake meter) / its %zu round trips (goal <= 0.05)\n",
                gEnv->recorded.replies.size());
    std::printf("  %-44s %10.0f ns\n", "round trips (direct libmodbus)", trips);
    for (const char* capacity : {"4096", "70000"}) {
      const double cpu =
          Median(mTimes[std::string("BM_LibraryDemoProgramFakeMeter/") + capacity + "/real_time"]);
      std::printf("  capacity %-35s %10.0f ns %8.3f\n", capacity, cpu,
                  trips > 0 ? cpu / trips : 0.0);
    }
  }
};

int main(int argc, char** argv) {
  SetArenaOwnershipCheck(false);
  Environment env;
  gEnv = &env;
  if (!SetUpEnvironment(env)) {
    std::fprintf(stderr, "demo_bench: the demo device could not be set up in %s\n",
                 env.dir.c_str());
    return 1;
  }
  const std::string one = "/real_time/threads:1", eight = "/real_time/threads:8";
  Report report(
      {{"requests per second: direct libmodbus / through the library (the library's overhead)",
        {{"one client thread", "BM_DirectLibmodbus" + one, "BM_LibraryDemoProgram" + one, true},
         {"eight client threads", "BM_DirectLibmodbus" + eight, "BM_LibraryDemoProgram" + eight,
          true}}}});
  bench::RunInterleaved(argc, argv, report);
  std::printf("\nlatency of one demo program, microseconds\n");
  std::printf("  %-44s %10s %10s %8s\n", "", "median", "p99", "samples");
  for (const auto& [name, samples] : gLatencies)
    std::printf("  %-44s %10.1f %10.1f %8zu\n", name.c_str(), Percentile(samples, 0.5),
                Percentile(samples, 0.99), samples.size());
  env.meter.Stop();
  std::system(("rm -rf '" + env.dir + "'").c_str());
  return 0;
}
