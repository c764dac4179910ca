// Parsing the texts in which the object tree keeps register values: every read of a register
// parses its text again, so this runs on the request path, on many threads at once. Ratios to
// strtoul of the same numbers are printed at the end.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "ratio_report.h"
#include "tools/memblob.h"
#include "tools/zrstring.h"
#include "vyr/typescpp/duqparse.h"
#include "vyr/typescpp/duqtypes.h"

namespace {

const char* const kUnsigned = "\n\t4096u";
const char* const kFloat = "\n\t230.4817504882812";
const char* const kArray =
    "\n\tUnsignedArrayType\n\t{\n\t\t1u 2u 3u 4u 5u 6u 7u 8u 9u 10u \n\t\t11u 12u 13u 14u 15u 16u "
    "\n\t}";
const char* const kCalendar =
    "\n\tCalendarType\n\t{\n\t\tDateType\n\t\t{ \n\t\t\t1u\n\t\t\t1u\n\t\t\t2024u\n\t\t}"
    "\n\t\tUnsignedArrayType\n\t\t{ \n\t\t\t0u 1u 1u 1u 1u 1u 0u 0u 2u 2u \n\t\t\t"
    "\n\t\t}\n\t\n\t}";

// One arena per thread, replaced now and then so that memory stays bounded, as a request's
// arena would be.
void ParseText(benchmark::State& state, const char* text) {
  SetArenaOwnershipCheck(false);  // as after the module's attach
  const ZRString source(text);
  auto blob = std::make_unique<RegisteredMemoryBlob>(1 << 16);
  int64_t sinceNew = 0;
  for (auto _ : state) {
    DUQType* v = ParseValueText(blob.get(), source);
    benchmark::DoNotOptimize(v);
    if (v == nullptr) state.SkipWithError("text did not parse");
    if (++sinceNew == 1000) {
      state.PauseTiming();
      blob = std::make_unique<RegisteredMemoryBlob>(1 << 16);
      sinceNew = 0;
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_ParseUnsigned(benchmark::State& state) {
  ParseText(state, kUnsigned);
}
void BM_ParseFloat(benchmark::State& state) {
  ParseText(state, kFloat);
}
void BM_ParseArray16(benchmark::State& state) {
  ParseText(state, kArray);
}
void BM_ParseCalendar(benchmark::State& state) {
  ParseText(state, kCalendar);
}

// The yardsticks: strtoul of the same number, and of the sixteen numbers of the array.
void BM_Strtoul(benchmark::State& state) {
  const char* const number = "4096";
  for (auto _ : state) benchmark::DoNotOptimize(std::strtoul(number, nullptr, 10));
  state.SetItemsProcessed(state.iterations());
}
void BM_Strtoul16(benchmark::State& state) {
  static const char* const kNumbers[] = {"1", "2",  "3",  "4",  "5",  "6",  "7",  "8",
                                         "9", "10", "11", "12", "13", "14", "15", "16"};
  for (auto _ : state) {
    for (const char* n : kNumbers) benchmark::DoNotOptimize(std::strtoul(n, nullptr, 10));
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_ParseUnsigned)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_ParseFloat)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_ParseArray16)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_ParseCalendar)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_Strtoul)->Threads(1)->UseRealTime();
BENCHMARK(BM_Strtoul16)->Threads(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  const std::string one = "/real_time/threads:1";
  return bench::RunWithRatios(
      argc, argv,
      {{"parse time / strtoul time, one thread",
        {{"unsigned / strtoul", "BM_ParseUnsigned" + one, "BM_Strtoul" + one},
         {"array of 16 / 16 strtoul", "BM_ParseArray16" + one, "BM_Strtoul16" + one}}}});
}
