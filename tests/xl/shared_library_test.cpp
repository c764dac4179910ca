// Requests through the built shared library, loaded the way the host loads it, and through the
// host tool.
#include <dlfcn.h>
#include <sqlite3.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "../child_process.h"
#include "request_fixture.h"
#include "xl/host_callback.h"

using namespace request_test;

namespace {

using RawProcessFn = uint8_t (*)(void*, const uint8_t*, int32_t, uint8_t*, int32_t*, HostCallback);

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string SchemaText() {
  return ReadFile(KT_SOURCE_DIR "/src/nom/schema.sql");
}

// A folder with host settings that send the console and the system log to files and name a
// configuration database that does not exist yet.
class LibraryHost {
 public:
  LibraryHost() {
    std::string pattern = ::testing::TempDir() + "/kt_library_XXXXXX";
    dir = ::mkdtemp(pattern.data()) ? pattern : ::testing::TempDir();
    database = dir + "/config.db";
    settings = dir + "/host.ini";
    std::ofstream(settings) << "[HostLogConsole]\nFile=" << dir << "/console.log\n"
                            << "[SystemLog]\nFile=" << dir << "/syslog.log\n"
                            << "[DatabaseSettings]\nNodeName=TESTNODE\nConnectionString="
                            << database << "\n";
    ::setenv("KT2610_HOST_SETTINGS", settings.c_str(), 1);
  }
  // The database with translator 7 "MODTCP" and translator 8 "OTHER".
  void CreateDatabase() const {
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(database.c_str(), &db));
    const std::string sql = SchemaText() +
                            "INSERT INTO Translator VALUES (7, 'MODTCP', 502, 'KT.DLL');"
                            "INSERT INTO Translator VALUES (8, 'OTHER', 9, 'X.DLL');";
    char* error = nullptr;
    EXPECT_EQ(SQLITE_OK, sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error))
        << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
  }
  std::string Console() const { return ReadFile(dir + "/console.log"); }

  std::string dir, database, settings;
};

RawProcessFn LoadProcess() {
  void* module = ::dlopen(KT_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
  EXPECT_NE(nullptr, module) << ::dlerror();
  return module ? reinterpret_cast<RawProcessFn>(::dlsym(module, "Process")) : nullptr;
}

std::vector<uint8_t> WithTranslator(std::vector<uint8_t> request, uint16_t id) {
  request[6] = static_cast<uint8_t>(id);
  request[7] = static_cast<uint8_t>(id >> 8);
  return request;
}

TEST(SharedLibrary, DatabaseThatAppearsLaterAndTranslatorNames) {
  // The module stays loaded once loaded: a process of its own loads it with these settings.
  child_process::InFreshProcess([] {
    SetArenaOwnershipCheck(false);
    LibraryHost host;
    RawProcessFn process = LoadProcess();
    ASSERT_NE(nullptr, process);
    const auto request = ProgramRequest({{0x10, 21, nullptr}});
    std::vector<uint8_t> reply(4096);
    auto run = [&](const std::vector<uint8_t>& r) {
      int32_t n = static_cast<int32_t>(reply.size());
      return process(nullptr, r.data(), static_cast<int32_t>(r.size()), reply.data(), &n, nullptr);
    };
    EXPECT_EQ(0, run(request));
    EXPECT_NE(std::string::npos, host.Console().find("unable to open database file"))
        << host.Console();

    host.CreateDatabase();
    EXPECT_EQ(0, run(request));
    EXPECT_NE(std::string::npos, host.Console().find("Translator 'MODTCP' is accepted, but "))
        << host.Console();
    EXPECT_EQ(0, run(WithTranslator(request, 8)));
    EXPECT_NE(std::string::npos,
              host.Console().find("Translator 'OTHER' not supported by LIBKT2610.SO"))
        << host.Console();
  });
}

TEST(SharedLibrary, MutatedRequestsAnswerTrueOrFalse) {
  // The module stays loaded once loaded: a process of its own loads it with these settings.
  child_process::InFreshProcess([] {
    SetArenaOwnershipCheck(false);
    LibraryHost host;
    host.CreateDatabase();
    RawProcessFn process = LoadProcess();
    ASSERT_NE(nullptr, process);
    const std::vector<std::vector<uint8_t>> seeds = {
        ProgramRequest({{0x10, 21, nullptr}, {0x11, 2, nullptr}}),
        WithTranslator(ProgramRequest({{0x10, 21, nullptr}}), 8),
        RequestPacket(ClearDUQ_Messages(ZEMT_Address(3))),
        RequestPacket(ChangePasswordMessage(0x03, ZEMT_Password())),
    };
    std::mt19937 random(2610);
    std::vector<uint8_t> reply(512);
    int answers[256] = {};
    for (int i = 0; i < 100000; ++i) {
      std::vector<uint8_t> r = seeds[static_cast<size_t>(i) % seeds.size()];
      const int edits = 1 + static_cast<int>(random() % 4);
      for (int e = 0; e < edits; ++e) {
        const size_t at = random() % r.size();
        switch (random() % 4) {
          case 0:
            r[at] = static_cast<uint8_t>(random());
            break;
          case 1:
            r[at] ^= static_cast<uint8_t>(1u << (random() % 8));
            break;
          case 2:
            r.resize(at + 1);
            break;
          default:
            r.insert(r.begin() + static_cast<long>(at), static_cast<uint8_t>(random()));
            break;
        }
      }
      // Some requests claim more bytes than they hold, some a tiny reply buffer.
      int32_t length = static_cast<int32_t>(random() % 3 == 0 ? 7 : reply.size());
      ++answers[process(nullptr, r.data(), static_cast<int32_t>(r.size()), reply.data(), &length,
                        nullptr)];
    }
    EXPECT_EQ(100000, answers[0] + answers[1]);
  });
}

TEST(HostTool, ReadsThroughTheLibrary) {
  LibraryHost host;
  host.CreateDatabase();
  const std::string out = host.dir + "/out.txt";
  const std::string command = std::string(KT_HOST_TOOL) + " --settings " + host.settings +
                              " --translator 8 --device 3 --read 0x10,0x11 > " + out + " 2>&1";
  EXPECT_EQ(1, WEXITSTATUS(std::system(command.c_str())));
  EXPECT_NE(std::string::npos, ReadFile(out).find("Process: false"));
  EXPECT_NE(std::string::npos,
            host.Console().find("Translator 'OTHER' not supported by LIBKT2610.SO"))
      << host.Console();
  const std::string help = host.dir + "/help.txt";
  EXPECT_EQ(0, WEXITSTATUS(std::system((std::string(KT_HOST_TOOL) + " --help > " + help).c_str())));
  EXPECT_NE(std::string::npos, ReadFile(help).find("--settings FILE"));
  EXPECT_NE(std::string::npos, ReadFile(help).find("--database FILE"));
}

}  // namespace
