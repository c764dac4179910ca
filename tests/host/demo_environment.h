// The demo device on loopback, for the end-to-end tests and the benchmark: its files in a
// directory of their own (with one register the meter lacks), a configuration database naming
// them, host settings, and the simulated meter as a child process.
#pragma once

#include <fcntl.h>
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
#include <vector>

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

// The simulated meter as a child process, on a free port or a given one; what it prints goes to
// meter.log in the directory.
class SimulatedMeter {
 public:
  SimulatedMeter() = default;
  SimulatedMeter(const SimulatedMeter&) = delete;
  SimulatedMeter& operator=(const SimulatedMeter&) = delete;
  ~SimulatedMeter() { Stop(); }
  void SetDirectory(std::string dir) { mDir = std::move(dir); }
  // Arguments after the register file and the port.
  void SetArguments(std::vector<std::string> arguments) { mArguments = std::move(arguments); }
  // The meter starts with every descriptor below this one open, so that its sockets get
  // higher numbers.
  void SetOpenDescriptorsBelow(int descriptor) { mOpenBelow = descriptor; }

  bool Start(uint16_t port = 0) {
    Stop();
    const std::string portFile = mDir + "/port", log = mDir + "/meter.log";
    ::unlink(portFile.c_str());
    std::vector<std::string> words = {
        KT_SIMMETER_TOOL, "--registers",        KT_SOURCE_DIR "/demo/demo_registers.txt",
        "--port",         std::to_string(port), "--port-file",
        portFile};
    words.insert(words.end(), mArguments.begin(), mArguments.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    for (int fd = 3; fd < mOpenBelow; ++fd)
      posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDONLY, 0);
    const int rc = posix_spawn(&mPid, KT_SIMMETER_TOOL, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      mPid = -1;
      return false;
    }
    // The meter renames its port file into place once it serves.
    for (int i = 0; i < 500; ++i) {  // at most 5 s
      const std::string text = ReadFile(portFile);
      if (!text.empty() && text.back() == '\n') {
        mPort = static_cast<uint16_t>(std::stoul(text));
        return true;
      }
      int status = 0;
      if (::waitpid(mPid, &status, WNOHANG) == mPid) {  // it ended: a bad argument
        mPid = -1;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Stop();
    return false;
  }

  // Asks the meter to end, and kills it when it has not ended within a bound: true when it
  // ended by itself with status 0.
  bool Stop() {
    if (mPid <= 0) return true;
    ::kill(mPid, SIGTERM);
    int status = 0;
    bool ended = false;
    for (int i = 0; i < 500 && !ended; ++i) {  // at most 5 s
      ended = ::waitpid(mPid, &status, WNOHANG) == mPid;
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!ended) {
      ::kill(mPid, SIGKILL);
      ::waitpid(mPid, &status, 0);
    }
    mPid = -1;
    return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  pid_t Pid() const { return mPid; }
  uint16_t Port() const { return mPort; }
  std::string Address() const { return "127.0.0.1:" + std::to_string(mPort); }
  std::string Log() const { return ReadFile(mDir + "/meter.log"); }

  // A holding register of unit 1 read directly with libmodbus (zero-based address).
  int ReadHolding(int address) const {
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", mPort);
    uint16_t value = 0;
    int result = -1;
    if (ctx && modbus_set_slave(ctx, 1) == 0 && modbus_connect(ctx) == 0 &&
        modbus_read_registers(ctx, address, 1, &value) == 1)
      result = value;
    if (ctx) {
      modbus_close(ctx);
      modbus_free(ctx);
    }
    return result;
  }

 private:
  std::string mDir;
  std::vector<std::string> mArguments;
  int mOpenBelow = 0;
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
