// A console report that also prints ratios between benchmarks measured in the same run: the
// median CPU time of one over another (CPU time, so that a busy machine's waits do not count),
// or the median items per second of one over another; a row without a denominator prints the
// median real time of one benchmark per iteration, in ns.
// The benchmarks run in random interleaving with repetitions unless the command line says
// otherwise, so that both sides of a ratio see the same machine.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace bench {

struct Ratio {
  std::string label;
  std::string numerator;    // full benchmark names, such as "BM_X/real_time/threads:1"
  std::string denominator;  // empty: the numerator's median real time
  bool byRate = false;      // items per second instead of time
};

struct RatioTable {
  std::string title;
  std::vector<Ratio> rows;
};

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  explicit RatioReporter(std::vector<RatioTable> tables) : mTables(std::move(tables)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
      const std::string name = r.benchmark_name();
      mTimes[name].push_back(r.GetAdjustedCPUTime());
      mRealTimes[name].push_back(r.GetAdjustedRealTime());
      const auto items = r.counters.find("items_per_second");
      if (items != r.counters.end()) mRates[name].push_back(items->second.value);
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const RatioTable& t : mTables) {
      std::printf("\n%s\n", t.title.c_str());
      for (const Ratio& r : t.rows) {
        if (r.denominator.empty()) {
          const double ns = Median(mRealTimes[r.numerator]);
          if (ns > 0) std::printf("  %-28s %8.0f ns\n", r.label.c_str(), ns);
          continue;
        }
        auto& source = r.byRate ? mRates : mTimes;
        const double a = Median(source[r.numerator]);
        const double b = Median(source[r.denominator]);
        if (a > 0 && b > 0) std::printf("  %-28s %8.2f\n", r.label.c_str(), a / b);
      }
    }
  }

 protected:
  static double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }

  // Per benchmark name: CPU and real time per iteration, and items per second, of every run.
  std::map<std::string, std::vector<double>> mTimes;
  std::map<std::string, std::vector<double>> mRealTimes;
  std::map<std::string, std::vector<double>> mRates;

 private:
  std::vector<RatioTable> mTables;
};

// Runs the registered benchmarks five times each, interleaved, reporting to reporter.
inline int RunInterleaved(int argc, char** argv, benchmark::BenchmarkReporter& reporter) {
  std::vector<char*> args(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  std::string repetitions = "--benchmark_repetitions=5";
  args.insert(args.begin() + 1, {interleave.data(), repetitions.data()});
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

// Runs the registered benchmarks, then prints the tables.
inline int RunWithRatios(int argc, char** argv, std::vector<RatioTable> tables) {
  RatioReporter reporter(std::move(tables));
  return RunInterleaved(argc, argv, reporter);
}

}  // namespace bench
