// The main job's cost: the demo program (every demo register read) through the library and the
// host tool's Modbus TCP transport against the simulated meter on loopback, on one client
// thread and on eight, beside the same registers read directly with libmodbus against the same
// meter in the same run. Prints requests per second, the library's overhead as a ratio, and the
// latency of one request (median and 99th percentile).
#include <benchmark/benchmark.h>
#include <modbus/modbus.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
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

struct Environment {
  std::string dir;
  demo::SimulatedMeter meter;
  std::vector<uint8_t> request;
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
  return true;
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace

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
  bench::RunWithRatios(
      argc, argv,
      {{"requests per second: direct libmodbus / through the library (the library's overhead)",
        {{"one client thread", "BM_DirectLibmodbus" + one, "BM_LibraryDemoProgram" + one, true},
         {"eight client threads", "BM_DirectLibmodbus" + eight, "BM_LibraryDemoProgram" + eight,
          true}}}});
  std::printf("\nlatency of one demo program, microseconds\n");
  std::printf("  %-44s %10s %10s %8s\n", "", "median", "p99", "samples");
  for (const auto& [name, samples] : gLatencies)
    std::printf("  %-44s %10.1f %10.1f %8zu\n", name.c_str(), Percentile(samples, 0.5),
                Percentile(samples, 0.99), samples.size());
  env.meter.Stop();
  std::system(("rm -rf '" + env.dir + "'").c_str());
  return 0;
}
