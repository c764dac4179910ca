// The decoder beside msgpack-c on the same logical data (float64 values on both sides) and beside
// a memcpy of the same bytes, the three measured in random interleaving within one run. At the end
// it prints, per workload, the ratio of the decoder's time to msgpack-c's (medians of the
// repetitions), and the decoder's throughput on 8 threads over its throughput on one.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <msgpack.hpp>
#include <string>
#include <vector>

#include "codec_cases.h"
#include "vyr/typescpp/duqdecode.h"

namespace {

// The state of the module after its attach: values no longer verify their arena.
const bool kAttached = (SetArenaOwnershipCheck(false), true);

// The msgpack form of each workload: a statement is [handle, method, nil], an error value
// [code, nil, message], a log record [number, time, [eight values]].
std::vector<char> PackReadProgram() {
  msgpack::sbuffer out;
  msgpack::packer<msgpack::sbuffer> pk(out);
  pk.pack_array(100);
  for (uint32_t i = 0; i < 100; ++i) {
    pk.pack_array(3);
    pk.pack(0x4000 + i);
    pk.pack(5u);
    pk.pack_nil();
  }
  return {out.data(), out.data() + out.size()};
}

std::vector<char> PackMixedResults() {
  msgpack::sbuffer out;
  msgpack::packer<msgpack::sbuffer> pk(out);
  pk.pack_array(100);
  for (uint32_t i = 0; i < 20; ++i) {
    pk.pack_double(230.5 + i);
    pk.pack(1000 * i);
    pk.pack(std::string("Phase A voltage"));
    pk.pack(static_cast<bool>(i & 1));
    pk.pack_array(3);
    pk.pack(5u);
    pk.pack_nil();
    pk.pack(std::string("No value received from device."));
  }
  return {out.data(), out.data() + out.size()};
}

std::vector<char> PackLogArray() {
  msgpack::sbuffer out;
  msgpack::packer<msgpack::sbuffer> pk(out);
  pk.pack_array(500);
  for (uint32_t r = 0; r < 500; ++r) {
    pk.pack_array(3);
    pk.pack(100000 + r);
    pk.pack_double(1.7e9 + r * 900);
    pk.pack_array(8);
    for (int ch = 0; ch < 8; ++ch) pk.pack_double(r * 0.25 + ch);
  }
  return {out.data(), out.data() + out.size()};
}

struct Workload {
  const char* name;
  const std::vector<uint8_t>& ours;
  std::vector<char> theirs;
};

const std::vector<Workload>& Workloads() {
  static const auto* w = new std::vector<Workload>{
      {"ReadProgram", bench::ReadProgramBytes(), PackReadProgram()},
      {"MixedResults", bench::MixedResultsBytes(), PackMixedResults()},
      {"LogArray", bench::LogArrayBytes(), PackLogArray()},
  };
  return *w;
}

// Each decode into an arena of its own, as a request has.
void DecodeOurs(benchmark::State& state, const Workload& w) {
  for (auto _ : state) {
    MemoryBlob* blob = nullptr;
    benchmark::DoNotOptimize(DecodeValue(w.ours.data(), w.ours.size(), blob));
    delete blob;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * w.ours.size()));
  state.SetItemsProcessed(state.iterations());
}

void DecodeMsgpack(benchmark::State& state, const Workload& w) {
  for (auto _ : state) {
    msgpack::object_handle oh = msgpack::unpack(w.theirs.data(), w.theirs.size());
    benchmark::DoNotOptimize(oh.get());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * w.theirs.size()));
  state.SetItemsProcessed(state.iterations());
}

void CopyBytes(benchmark::State& state, const Workload& w) {
  std::vector<uint8_t> to(w.ours.size());
  for (auto _ : state) {
    std::memcpy(to.data(), w.ours.data(), w.ours.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * w.ours.size()));
}

// Collects the per-repetition times and throughputs, then prints the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
      const std::string name = r.benchmark_name();
      mTimes[name].push_back(r.GetAdjustedRealTime());
      const auto items = r.counters.find("items_per_second");
      if (items != r.counters.end()) mRates[name].push_back(items->second.value);
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-14s %12s %12s %8s\n", "workload", "decoder ns", "msgpack ns", "ratio");
    for (const Workload& w : Workloads()) {
      const double ours = Median(mTimes[Name("Decoder", w) + "/real_time/threads:1"]);
      const double theirs = Median(mTimes[Name("Msgpack", w) + "/real_time/threads:1"]);
      if (ours > 0 && theirs > 0)
        std::printf("%-14s %12.0f %12.0f %8.2f\n", w.name, ours, theirs, ours / theirs);
    }
    // msgpack-c's scaling beside it shows what the machine itself allows at the time.
    std::printf("\n%-14s %14s %14s\n", "8 threads / 1", "decoder", "msgpack");
    for (const Workload& w : Workloads())
      std::printf("%-14s %14.2f %14.2f\n", w.name, Scaling("Decoder", w), Scaling("Msgpack", w));
  }

  double Scaling(const char* side, const Workload& w) {
    const double one = Median(mRates[Name(side, w) + "/real_time/threads:1"]);
    const double eight = Median(mRates[Name(side, w) + "/real_time/threads:8"]);
    return one > 0 ? eight / one : 0;
  }

  static std::string Name(const char* side, const Workload& w) {
    return std::string("BM_") + side + "/" + w.name;
  }

 private:
  static double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }

  std::map<std::string, std::vector<double>> mTimes;
  std::map<std::string, std::vector<double>> mRates;
};

}  // namespace

int main(int argc, char** argv) {
  for (const Workload& w : Workloads()) {
    benchmark::RegisterBenchmark(RatioReporter::Name("Decoder", w).c_str(), DecodeOurs, w)
        ->Threads(1)
        ->Threads(8)
        ->UseRealTime();
    benchmark::RegisterBenchmark(RatioReporter::Name("Msgpack", w).c_str(), DecodeMsgpack, w)
        ->Threads(1)
        ->Threads(8)
        ->UseRealTime();
    benchmark::RegisterBenchmark(RatioReporter::Name("Memcpy", w).c_str(), CopyBytes, w)
        ->Threads(1)
        ->UseRealTime();
  }
  // Interleaved repetitions unless the command line says otherwise.
  std::vector<char*> args(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  std::string repetitions = "--benchmark_repetitions=5";
  args.insert(args.begin() + 1, {interleave.data(), repetitions.data()});
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
