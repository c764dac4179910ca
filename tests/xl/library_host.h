// A folder with host settings for loading the built shared library or running the host tool:
// the console and the system log go to files, and a configuration database is named that does
// not exist until CreateDatabase.
#pragma once

#include <sqlite3.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace library_test {

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::string SchemaText() {
  return ReadFile(KT_SOURCE_DIR "/src/nom/schema.sql");
}

class LibraryHost {
 public:
  // withSystemLog false leaves the [SystemLog] section out.
  explicit LibraryHost(bool withSystemLog = true) {
    std::string pattern = ::testing::TempDir() + "/kt_library_XXXXXX";
    dir = ::mkdtemp(pattern.data()) ? pattern : ::testing::TempDir();
    database = dir + "/config.db";
    settings = dir + "/host.ini";
    std::ofstream out(settings);
    out << "[HostLogConsole]\nFile=" << dir << "/console.log\n";
    if (withSystemLog) out << "[SystemLog]\nFile=" << dir << "/syslog.log\n";
    out << "[DatabaseSettings]\nNodeName=TESTNODE\nConnectionString=" << database << "\n";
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

}  // namespace library_test
