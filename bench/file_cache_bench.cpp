// Tree requests of one device type while another type's 10 MB tree file is read again and again,
// beside the same requests with nothing else loading. Goal: they keep at least 0.9 of their rate.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/recordset.h"
#include "ratio_report.h"
#include "xlvyr/files/translator_files.h"
#include "xlvyr/files/tree_files.h"

namespace {

namespace fs = std::filesystem;

constexpr int32_t kBigDevice = 7;
constexpr int32_t kSmallDevice = 8;

const char* const kTreeHeader =
    "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n"
    "<XMLVYRTree xmlns=\"x-schemas:x-zrlsystem:/schemas/vyrobjs.0.4.xml\" "
    "xmlns:t=\"x-schemas:x-zrlsystem:/schemas/tree-vyrobjs.0.4.xml\">\n";

// A tree of registers under the root, about bytes long.
std::string TreeOf(size_t bytes) {
  std::string text = kTreeHeader;
  // The size is tested before each register, so the text runs slightly past bytes. TreeOf(4096)
  // starts from a 176-character header, adds 93 characters a register and stops after 43 of them,
  // handles 1000 to 1042.
  for (uint32_t h = 1000; text.size() < bytes; ++h) {
    text += "  <t:VYR t:SA=\"RegisterObj\" t:H=\"" + std::to_string(h) +
            "\" t:P=\"1\" t:N=\"Register " + std::to_string(h) + "\" t:CI=\"Numeric_Register\"/>\n";
  }
  return text + "</XMLVYRTree>\n";
}

// One translator directory, looked at on every request, and the real millisecond tick.
class BenchFiles : public TranslatorFileSystem {
 public:
  explicit BenchFiles(fs::path dir) : mDir(std::move(dir)) {}
  ZRString Directory(bool) override { return ZRString(mDir.string()); }
  uint32_t RefreshPeriodMs() override { return 0; }
  uint32_t NowTick() override {
    using namespace std::chrono;
    // The cast keeps the low 32 bits, so the tick wraps to 0 about every 49.7 days.
    return static_cast<uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
  }

 private:
  fs::path mDir;
};

struct Setup {
  // Members are built in their declared order: the comma expression makes the directory before
  // files gets its path, and names and cache are handed members already built. The process id
  // gives runs side by side separate directories.
  Setup()
      : dir(fs::temp_directory_path() / ("file_cache_bench_" + std::to_string(::getpid()))),
        files((fs::create_directories(dir), dir)),
        names(
            [](const ZRString&, const std::vector<Platform::Variant>&) {
              // The query is ignored, so any query gets both rows: type 7 with big.xml, type 8
              // with small.xml.
              return Platform::Recordset(
                  {"ID", "TreeFile", "MapFile"},
                  {Platform::Variant::Integer(kBigDevice), Platform::Variant::Text("big.xml"),
                   Platform::Variant::Text(""), Platform::Variant::Integer(kSmallDevice),
                   Platform::Variant::Text("small.xml"), Platform::Variant::Text("")});
            },
            files),
        cache(names, files) {
    // Each temporary stream closes at the end of its statement, so both files are complete before
    // the first request.
    std::ofstream(dir / "big.xml") << TreeOf(10u << 20);
    std::ofstream(dir / "small.xml") << TreeOf(4096);
  }
  ~Setup() { fs::remove_all(dir); }

  fs::path dir;
  BenchFiles files;
  DeviceFileTable names;
  TreeCache cache;
};

Setup& Shared() {
  static Setup* setup = new Setup;
  return *setup;
}

void SmallTypeRequests(benchmark::State& state, bool besideLoad) {
  Setup& s = Shared();
  std::atomic<bool> stop{false};
  std::atomic<int> loads{0};
  std::thread loader;
  if (besideLoad) {
    loader = std::thread([&] {
      const std::string big = (s.dir / "big.xml").string();
      for (int64_t second = 1; !stop.load(); ++second) {
        // A new write time each round: the big tree is read again.
        const struct timespec times[2] = {{second, 0}, {second, 0}};
        ::utimensat(AT_FDCWD, big.c_str(), times, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        s.cache.GetTranslationTree(kBigDevice);
        ++loads;
      }
    });
  }
  // Timing ends with this loop, so the wait below for a load still under way does not lower the
  // rate.
  for (auto _ : state) benchmark::DoNotOptimize(s.cache.GetTranslationTree(kSmallDevice));
  stop = true;
  // The loader holds stop and loads by reference, so it must end before they go out of scope.
  // Without a load no thread was started and joinable is false.
  if (loader.joinable()) loader.join();
  state.SetItemsProcessed(state.iterations());
  state.counters["big_loads"] = loads.load();
}

void BM_SmallTypeAlone(benchmark::State& state) {
  SmallTypeRequests(state, false);
}
void BM_SmallTypeBesideBigLoads(benchmark::State& state) {
  SmallTypeRequests(state, true);
}

// Real time counts a request's waiting too, which processor time would hide. These options become
// part of the benchmark's name, so the names in main must change with them: MinTime(3.0) gives
// min_time:3.000.
BENCHMARK(BM_SmallTypeAlone)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_SmallTypeBesideBigLoads)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  return bench::RunWithRatios(
      argc, argv,
      {{"rate of another type's requests while a 10 MB tree loads / rate alone",
        {{"beside big loads / alone", "BM_SmallTypeBesideBigLoads/min_time:2.000/real_time",
          "BM_SmallTypeAlone/min_time:2.000/real_time", true}}}});
}
