// The demo device on loopback, for the end-to-end tests and the benchmark: its files in a
// directory of their own (with one register the meter lacks), a configuration database naming
// them, host settings, and the simulated meter as a child process.
#pragma once

#include <modbus/modbus.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

extern char** environ;

namespace demo {

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline bool WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  return out.good();
}

// A register the simulated meter does not have, far from the others.
constexpr const char* kMissingHandle = "0x0A0000FF";

// The demo device's files with one more register: what the meter lacks.
inline void WriteDeviceFiles(const std::string& dir) {
  std::string map = ReadFile(KT_SOURCE_DIR "/demo/demo_map.xml");
  std::string tree = ReadFile(KT_SOURCE_DIR "/demo/demo_tree.xml");
  map.insert(map.rfind("</TranslationMap>"),
             "  <ModbusInfo VYRHandle=\"0x0A0000FF\" Name=\"Missing\" ModbusAddress=\"409999\" "
             "RequestType=\"R\" Format=\"UINT16\"/>\n");
  tree.insert(tree.rfind("</XMLVYRTree>"),
              "  <t:VYR t:SA=\"RegisterObj\" t:H=\"167772415\" t:P=\"1\" t:N=\"Missing\" "
              "t:CI=\"Numeric_Register\"/>\n");
  WriteFile(dir + "/demo_map.xml", map);
  WriteFile(dir + "/demo_tree.xml", tree);
}

// Device 42, "Meter 7", of translator 7, whose module file is dll.
inline bool WriteDatabase(const std::string& path, const std::string& dll) {
  ::unlink(path.c_str());
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return false;
  const std::string sql =
      ReadFile(KT_SOURCE_DIR "/src/nom/schema.sql") +
      "INSERT INTO Machine VALUES (1, 'HOST', X'01');"
      "INSERT INTO DataServer VALUES (1, 1, X'01');"
      "INSERT INTO Gate VALUES (1, 'Gate', '127.0.0.1', 8, 1, 3000, 1, X'01');"
      "INSERT INTO Port VALUES (1, 'Site 3', 'TCP', 5, 1, 6, 0, 0, 0, '19200', 1, 3, 0, 0, 0,"
      " 0, 0, 0, 0, 8, 1.0, 'NONE', X'01');"
      "INSERT INTO Translator VALUES (7, 'MODTCP', 3, '" +
      dll +
      "');"
      "INSERT INTO DeviceType VALUES (1, 'KT2610', 7, 0, 0, 500, 'demo_tree.xml', "
      "'demo_map.xml');"
      "INSERT INTO Device VALUES (42, 'Meter 7', 1, 12, 1, '1', 1, 5, 129, 1000, 1, 0, 3, 30000,"
      " NULL, NULL, NULL, NULL, NULL, X'01');";
  char* error = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  sqlite3_free(error);
  sqlite3_close(db);
  return rc == SQLITE_OK;
}

// The simulated meter as a child process, on a free port or a given one.
class SimulatedMeter {
 public:
  SimulatedMeter() = default;
  void SetDirectory(std::string dir) { mDir = std::move(dir); }
  ~SimulatedMeter() { Stop(); }

  bool Start(uint16_t port = 0) {
    const std::string portFile = mDir + "/port";
    ::unlink(portFile.c_str());
    const std::string portText = std::to_string(port);
    const char* argv[] = {
        KT_SIMMETER_TOOL, "--registers",    KT_SOURCE_DIR "/demo/demo_registers.txt",
        "--port",         portText.c_str(), "--port-file",
        portFile.c_str(), nullptr};
    if (posix_spawn(&mPid, KT_SIMMETER_TOOL, nullptr, nullptr, const_cast<char**>(argv), environ) !=
        0)
      return false;
    // The meter renames its port file into place once it serves.
    for (int i = 0; i < 100; ++i) {  // at most 5 s
      const std::string text = ReadFile(portFile);
      if (!text.empty() && text.back() == '\n') {
        mPort = static_cast<uint16_t>(std::stoul(text));
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  void Stop() {
    if (mPid <= 0) return;
    ::kill(mPid, SIGTERM);
    int status = 0;
    ::waitpid(mPid, &status, 0);
    mPid = -1;
  }
  uint16_t Port() const { return mPort; }
  std::string Address() const { return "127.0.0.1:" + std::to_string(mPort); }

  // A holding register read directly with libmodbus (zero-based address).
  int ReadHolding(int address) const {
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", mPort);
    uint16_t value = 0;
    int result = -1;
    if (ctx && modbus_connect(ctx) == 0 && modbus_read_registers(ctx, address, 1, &value) == 1)
      result = value;
    if (ctx) {
      modbus_close(ctx);
      modbus_free(ctx);
    }
    return result;
  }

 private:
  std::string mDir;
  pid_t mPid = -1;
  uint16_t mPort = 0;
};

// Host settings naming the database, the device files and the log files in dir.
inline std::string Settings(const std::string& dir) {
  return "[DatabaseSettings]\nConnectionString = " + dir + "/config.db\n" +
         "[Directories]\nBase = " + dir + "\nTranslators = " + dir + "\nTranslators2 = " + dir +
         "\n[HostLogConsole]\nFile = " + dir + "/console.log\n[SystemLog]\nFile = " + dir +
         "/system.log\n";
}

}  // namespace demo
