// How many frames the transaction's first-fit grouping sends for read-only programs, against the
// fewest that could carry them, and how long grouping takes per request. 1,000 generated
// programs per case: 200 reads of 1, 2 or 4 registers over 2,000 registers of two units and two
// tables, in random or in sorted order, with or without invalid ranges. The fewest frames is the
// greedy interval cover per unit, table and segment between invalid ranges, with windows of 125
// registers. A frame is one meter round trip, so the frame ratio is what a client waits for.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "xlvyr/modbus/modbus_formatter.h"
#include "xlvyr/modbus/modbus_transaction.h"

namespace {

using XLVYR::ModbusRequest;
using XLVYR::ModbusTransaction;

constexpr int kPrograms = 1000;
constexpr int kReads = 200;
constexpr uint32_t kRegisters = 2000;
constexpr uint32_t kWindow = 125;

struct Read {
  uint32_t unit;
  uint16_t table;
  uint32_t start;
  uint16_t count;
  bool operator<(const Read& o) const {
    return std::tie(unit, table, start, count) < std::tie(o.unit, o.table, o.start, o.count);
  }
};

struct Case {
  const char* name;
  bool sorted;
  bool invalidRanges;
};

const Case kCases[] = {
    {"random", false, false},
    {"sorted", true, false},
    {"random, invalid ranges", false, true},
    {"sorted, invalid ranges", true, true},
};

// Three registers that no read may span, every 160 registers.
std::vector<TransactionConfig::RegisterItem> InvalidRanges() {
  std::vector<TransactionConfig::RegisterItem> ranges;
  for (uint32_t first = 150; first + 3 <= kRegisters; first += 160) {
    ranges.push_back({static_cast<uint16_t>(first), static_cast<uint16_t>(first + 2), 3});
  }
  return ranges;
}

bool Hits(const std::vector<TransactionConfig::RegisterItem>& ranges, uint32_t lo, uint32_t hi) {
  for (const auto& r : ranges) {
    if (r.last >= lo && r.first <= hi) return true;
  }
  return false;
}

std::vector<std::vector<Read>> Programs(const Case& c) {
  std::mt19937 random(20261226);
  const auto ranges = InvalidRanges();
  static const uint16_t kCounts[] = {1, 2, 2, 4};
  std::vector<std::vector<Read>> programs(kPrograms);
  for (auto& program : programs) {
    while (program.size() < kReads) {
      Read r{};
      r.unit = static_cast<uint32_t>(random() % 2);
      r.table = random() % 2 ? 4 : 3;
      r.count = kCounts[random() % 4];
      r.start = static_cast<uint32_t>(random() % (kRegisters - r.count + 1));
      if (c.invalidRanges && Hits(ranges, r.start, r.start + r.count - 1)) continue;
      program.push_back(r);
    }
    if (c.sorted) std::sort(program.begin(), program.end());
  }
  return programs;
}

// One request object per distinct read, shared by every program (contiguous grouping leaves
// requests unchanged).
class RequestPool {
 public:
  const IRefPtr<XL::Request>& Get(const Read& r) {
    const auto key = std::make_tuple(r.unit, r.table, r.start, r.count);
    auto found = mPool.find(key);
    if (found != mPool.end()) return found->second;
    char address[32];
    if (r.unit != 0) {
      std::snprintf(address, sizeof address, "%u:%u%05u", r.unit, r.table, r.start + 1);
    } else {
      std::snprintf(address, sizeof address, "%u%05u", r.table, r.start + 1);
    }
    IRefPtr<XL::Request> request(
        ModbusRequest::Read(address, XLVYR::MBF_U16_21_ARRAY, r.count, 0xFFFF, false, 0).Get());
    return mPool.emplace(key, request).first->second;
  }

 private:
  std::map<std::tuple<uint32_t, uint16_t, uint32_t, uint16_t>, IRefPtr<XL::Request>> mPool;
};

RequestPool& Pool() {
  static RequestPool* pool = new RequestPool;
  return *pool;
}

IRefPtr<TransactionConfig> ConfigOf(const Case& c) {
  IRefPtr<TransactionConfig> config(new TransactionConfig);
  if (c.invalidRanges) config->InvalidAddressRange = InvalidRanges();
  return config;
}

int32_t FramesOf(const std::vector<Read>& program, const IRefPtr<TransactionConfig>& config) {
  IRefPtr<ModbusTransaction> tx(new ModbusTransaction);
  tx->SetConfig(config);
  for (const Read& r : program) tx->AddRequest(Pool().Get(r));
  return tx->GetFrameCount();
}

// The greedy cover: reads by start per unit, table and segment; a window opens at the first read
// it must hold and takes every read that ends inside it.
int32_t FewestFrames(std::vector<Read> program, bool invalidRanges) {
  const auto ranges = invalidRanges ? InvalidRanges() : decltype(InvalidRanges())();
  auto segment = [&ranges](uint32_t start) {
    uint32_t s = 0;
    for (const auto& r : ranges) s += r.last < start ? 1 : 0;
    return s;
  };
  std::sort(program.begin(), program.end());
  int32_t frames = 0;
  bool open = false;
  uint32_t unit = 0, table = 0, seg = 0, windowEnd = 0;
  for (const Read& r : program) {
    const uint32_t last = r.start + r.count - 1;
    const uint32_t s = segment(r.start);
    if (open && r.unit == unit && r.table == table && s == seg && last <= windowEnd) continue;
    open = true;
    unit = r.unit;
    table = r.table;
    seg = s;
    windowEnd = r.start + kWindow - 1;
    ++frames;
  }
  return frames;
}

void BM_Grouping(benchmark::State& state) {
  const Case& c = kCases[state.range(0)];
  static std::map<int64_t, std::vector<std::vector<Read>>>* programs =
      new std::map<int64_t, std::vector<std::vector<Read>>>;
  auto& mine = (*programs)[state.range(0)];
  if (mine.empty()) mine = Programs(c);
  const IRefPtr<TransactionConfig> config = ConfigOf(c);
  for (const auto& program : mine) {
    for (const Read& r : program) Pool().Get(r);  // made before the timing
  }
  size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(FramesOf(mine[next], config));
    next = (next + 1) % mine.size();
  }
  state.SetLabel(c.name);
  state.counters["per_request"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kReads,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Grouping)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\nframes sent / fewest frames (greedy cover), %d programs of %d reads\n", kPrograms,
              kReads);
  for (const Case& c : kCases) {
    const IRefPtr<TransactionConfig> config = ConfigOf(c);
    int64_t sent = 0, fewest = 0;
    for (const auto& program : Programs(c)) {
      sent += FramesOf(program, config);
      fewest += FewestFrames(program, c.invalidRanges);
    }
    std::printf("  %-28s %8.3f  (%lld / %lld)\n", c.name, static_cast<double>(sent) / fewest,
                static_cast<long long>(sent), static_cast<long long>(fewest));
  }
  return 0;
}
