// Costs of the network object model: device look-ups from one and from eight threads (look-ups
// share no lock, so eight threads should answer at least six times as many), a full load of
// 5,000 devices and a refresh that finds nothing changed.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "nom/nom.h"
#include "platform/codepage.h"
#include "platform/db_settings.h"

namespace {

// Builds an SQLite database once, publishes its path through a settings component and times
// NetworkObjectModel against it. DatabasePath does both the building and the registering, so it
// has to run before a model is refreshed; LoadedModel sees to that for the benchmarks that share
// its model. The look-ups and the unchanged refresh use this one shared model, while the full load
// makes a new one per iteration.
constexpr int kDevices = 5000;

class BenchSettings : public Platform::DatabaseSettingsService {
 public:
  explicit BenchSettings(std::string path) : mPath(std::move(path)) {}
  Platform::HRESULT GetNodeName(std::u16string& name) override {
    name = u"BENCH";
    return 0;
  }
  Platform::HRESULT GetConnectionString(std::u16string& c) override {
    c = Platform::Utf8ToUtf16(mPath);
    return 0;
  }
  Platform::HRESULT GetConnectionTimeout(int32_t& v) override {
    v = 5;
    return 0;
  }
  Platform::HRESULT GetRefreshPeriod(int32_t& v) override {
    v = 30000;
    return 0;
  }
  Platform::HRESULT GetSoftwareNodeIdOffset(int32_t& v) override {
    v = 6000;
    return 0;
  }

 private:
  std::string mPath;
};

// Runs a whole string of statements separated by semicolons. The error text is not freed because
// abort ends the process.
void Exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::fprintf(stderr, "%s\n", error ? error : "sqlite error");
    std::abort();  // a benchmark without its database measures nothing
  }
}

// A database of 5,000 devices on 50 ports of 5 gates, built once from the shipped schema.
const std::string& DatabasePath() {
  static const std::string* path = [] {
    // The process id keeps simultaneous runs apart, and a leftover file of the same name must go
    // before the schema creates its tables again.
    auto* p = new std::string("/tmp/nom_bench_" + std::to_string(::getpid()) + ".db");
    ::unlink(p->c_str());
    sqlite3* db = nullptr;
    sqlite3_open(p->c_str(), &db);
    std::ifstream in(KT_SCHEMA_FILE);
    std::stringstream schema;
    schema << in.rdbuf();
    Exec(db, "PRAGMA synchronous = OFF; BEGIN;" + schema.str());
    Exec(db,
         "INSERT INTO Machine VALUES (1, 'HOST1', X'01');"
         "INSERT INTO DataServer VALUES (1, 1, X'01');"
         "INSERT INTO Translator VALUES (1, 'KT2610_LE', 3, 'KT2610.DLL');"
         "INSERT INTO DeviceType VALUES (1, 'KT2610', 1, 2, 1, 500, 'kt.xml', 'kt_map.xml');");
    for (int g = 1; g <= 5; ++g)
      Exec(db, "INSERT INTO Gate VALUES (" + std::to_string(g) +
                   ", 'Gate', '10.0.0.1', 7, 1, 3000, 1, X'01');");
    for (int port = 1; port <= 50; ++port)
      Exec(db, "INSERT INTO Port VALUES (" + std::to_string(port) + ", 'Port', 'COM1', 4, " +
                   std::to_string(1 + port % 5) +
                   ", 5, 0, 2, 1, 9600, 1, 10, 150, 1, 0, 0, 60, NULL, NULL, 8, 1.0, 'NONE', "
                   "X'01');");
    // Spreads the devices evenly, 100 to a port: device 1 goes to port 2, device 49 to port 50 and
    // device 50 to port 1.
    for (int d = 1; d <= kDevices; ++d)
      Exec(db, "INSERT INTO Device VALUES (" + std::to_string(d) + ", 'Meter " + std::to_string(d) +
                   "', 1, 12, " + std::to_string(1 + d % 50) +
                   ", '17', 1, 5, 129, 1801, 4, 2, 3, 30001, 'cp1', NULL, 'cp3', NULL, 'cp5', "
                   "X'01');");
    Exec(db, "COMMIT;");
    sqlite3_close(db);
    // Registered once the data is committed and closed. The captured string is never deleted, so
    // later calls of the maker can still read it.
    Platform::RegisterComponent(Platform::kDatabaseSettingsProgId,
                                [p] { return std::make_shared<BenchSettings>(*p); });
    return p;
  }();
  return *path;
}

NetworkObjectModel& LoadedModel() {
  // Initialisation of a static runs once, and other threads wait for it, so all eight look-up
  // threads start on a loaded model.
  static NetworkObjectModel* model = [] {
    DatabasePath();
    auto* m = new NetworkObjectModel();
    m->Refresh(false);
    return m;
  }();
  return *model;
}

void BM_GetDevice(benchmark::State& state) {
  const NetworkObjectModel& model = LoadedModel();
  // Each thread draws its own sequence of ids, and all of them exist, so no look-up misses.
  // Drawing the id is part of the measured time.
  std::mt19937 random(static_cast<unsigned>(state.thread_index() + 1));
  std::uniform_int_distribution<int32_t> id(1, kDevices);
  NOMDevice device;
  for (auto _ : state) {
    benchmark::DoNotOptimize(model.GetDevice(id(random), device));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetDevice)->Threads(1)->Threads(8)->UseRealTime();

void BM_FullLoad5000Devices(benchmark::State& state) {
  // Called ahead of the loop so that building the database is not timed.
  DatabasePath();
  for (auto _ : state) {
    NetworkObjectModel model;
    benchmark::DoNotOptimize(model.Refresh(false));
  }
}
BENCHMARK(BM_FullLoad5000Devices)->Unit(benchmark::kMillisecond);

void BM_UnchangedRefresh(benchmark::State& state) {
  NetworkObjectModel& model = LoadedModel();
  for (auto _ : state) {
    benchmark::DoNotOptimize(model.Refresh(true));
  }
}
BENCHMARK(BM_UnchangedRefresh)->Unit(benchmark::kMicrosecond);

}  // namespace
