// Decoding and encoding one 125-register block of mixed value formats, as a full read reply
// answers the entries of a meter's map; on one thread and on eight, each with its own buffers.
// Beside them, one IEC 870-5 date-time in the meter's local time and in UTC: at the end it
// prints their times and the ratio of the local one to the UTC one.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "platform/host_settings.h"
#include "ratio_report.h"
#include "xlvyr/modbus/kt2610_formatter.h"
#include "xlvyr/modbus/modbus_formatter.h"

namespace {

using namespace XLVYR;

struct Entry {
  int32_t format;
  uint16_t registers;
};

// 125 registers: 16-, 32- and 64-bit integers, floats, modulo-10000 values, a text, dates, a
// power factor.
std::vector<Entry> BlockLayout() {
  std::vector<Entry> layout;
  auto add = [&layout](int32_t format, uint16_t registers, int times) {
    for (int i = 0; i < times; ++i) layout.push_back({format, registers});
  };
  add(MBF_U16_21, 1, 10);
  add(MBF_S16_21, 1, 10);
  add(MBF_U32_4321, 2, 10);
  add(MBF_F32_4321, 2, 10);
  add(MBF_S32_M10k_4321, 2, 5);
  add(MBF_U64_M10k_21_87, 4, 5);
  add(MBF_DateTime4_UTC, 4, 3);
  add(MBF_F64_87_21, 4, 2);
  add(MBF_ASCII, 10, 1);
  add(MBF_DateTime3_UTC, 3, 1);
  add(MBF_PF_Nexus, 1, 1);
  add(MBF_S16_1_15, 1, 1);
  return layout;
}

std::vector<uint16_t> BlockWords() {
  std::vector<uint16_t> words(125);
  for (size_t i = 0; i < words.size(); ++i) words[i] = static_cast<uint16_t>(0x0C1F + 37 * i);
  return words;
}

void BM_DecodeBlock(benchmark::State& state) {
  const std::vector<Entry> layout = BlockLayout();
  const std::vector<uint16_t> words = BlockWords();
  const ModbusFormatter& formatter = ModbusFormatter::Instance();
  ModbusDecodeRecord record;
  record.notAvailableCheck = true;
  record.notAvailableValue = 0xFFFF;
  for (auto _ : state) {
    uint32_t offset = 0;
    double sum = 0;
    for (const Entry& e : layout) {
      record.format = e.format;
      record.mask = 0xFFFFFFFF;
      formatter.Decode(words.data() + offset, e.registers, record);
      sum += record.number;
      offset += e.registers;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * 125);
}
BENCHMARK(BM_DecodeBlock)->Threads(1)->Threads(8)->UseRealTime();

void BM_EncodeBlock(benchmark::State& state) {
  std::vector<Entry> layout;
  for (const Entry& e : BlockLayout()) {
    if (e.format != MBF_PF_Nexus && e.format != MBF_S16_1_15) layout.push_back(e);
  }
  std::vector<ModbusRequestDescriptor> sources(layout.size());
  for (size_t i = 0; i < layout.size(); ++i) {
    sources[i].format = layout[i].format;
    sources[i].value = 1735689599.25 + static_cast<double>(i) * 0.29;
    if (layout[i].format == MBF_ASCII) sources[i].text = "KT2610 meter";
  }
  std::vector<uint16_t> out(125);
  const ModbusFormatter& formatter = ModbusFormatter::Instance();
  uint32_t registers = 0;
  for (const Entry& e : layout) registers += e.registers;
  for (auto _ : state) {
    uint32_t offset = 0;
    for (size_t i = 0; i < layout.size(); ++i) {
      formatter.Encode(sources[i], out.data() + offset, layout[i].registers);
      offset += layout[i].registers;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * registers);
}
BENCHMARK(BM_EncodeBlock)->Threads(1)->Threads(8)->UseRealTime();

// 2024-07-01 12:00:00.250 on the meter's clock, under a zone with daylight saving.
void BM_DecodeIecDateTime(benchmark::State& state) {
  Platform::ReplaceHostSettings(
      Platform::HostSettings::FromText("[TimeZone]\nRule=CET-1CEST,M3.5.0,M10.5.0/3\n"));
  const uint16_t words[4] = {24, 0x0701, 0x0C00, 250};
  const ModbusFormatter& formatter = ModbusFormatter::Instance();
  ModbusDecodeRecord record;
  record.format = static_cast<int32_t>(state.range(0));
  for (auto _ : state) {
    formatter.Decode(words, 4, record);
    benchmark::DoNotOptimize(record.number);
  }
}
BENCHMARK(BM_DecodeIecDateTime)->Arg(MBF_DateTime_IEC870_LOCAL)->Arg(MBF_DateTime_IEC870_UTC);

}  // namespace

int main(int argc, char** argv) {
  return bench::RunWithRatios(
      argc, argv,
      {{"IEC 870-5 date-time decode",
        {{"local (45)", "BM_DecodeIecDateTime/45", ""},
         {"UTC (46)", "BM_DecodeIecDateTime/46", ""},
         {"local / UTC", "BM_DecodeIecDateTime/45", "BM_DecodeIecDateTime/46"}}}});
}
