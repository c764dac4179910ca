// A configuration database built from the shipped schema in a temporary file, fakes of the
// settings component and the system log, and a model with a hand-moved clock and a record of
// the statements it runs.
#pragma once

#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../tools/syslog_fakes.h"
#include "nom/nom.h"
#include "platform/codepage.h"
#include "platform/db_settings.h"
#include "platform/syslog_service.h"
#include "platform/timezone.h"
#include "tools/syslog.h"

// Reads the tables that have no read operation.
class NetworkObjectModelProbe {
 public:
  // These accessors return references into the model's own tables, not copies. Use them while the
  // model lives and no refresh is replacing the table.
  static const NOMMap<NOMDataServer>& DataServers(const NetworkObjectModel& m) {
    return m.mDataServers.Current();
  }
  static const NOMMap<NOMChannel>& Channels(const NetworkObjectModel& m) {
    return m.mChannels.Current();
  }
  static const NOMMap<NOMDevice>& Devices(const NetworkObjectModel& m) {
    return m.mDevices.Current();
  }
  static const NOMMap<NOMSoftwareNode>& SoftwareNodes(const NetworkObjectModel& m) {
    return m.mSoftwareNodes.Current();
  }
  static const NOMMap<NOMSecurity>& Security(const NetworkObjectModel& m) {
    return m.mSecurity.Current();
  }
};

namespace nomtest {

// KT_SOURCE_DIR is joined to the path at compile time and must be a string literal. An unreadable
// file is reported here, but the empty text is still returned, so later statements then fail for
// want of tables.
inline std::string SchemaText() {
  std::ifstream in(KT_SOURCE_DIR "/src/nom/schema.sql");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_FALSE(text.str().empty()) << "the schema file cannot be read";
  return text.str();
}

// The database file; the test writes it through SQLite, the model reads it read-only.
class ConfigDb {
 public:
  explicit ConfigDb(const std::string& name) {
    // The process ID and the test's name keep test processes that run side by side from sharing a
    // file.
    mPath = ::testing::TempDir() + "nom_" + std::to_string(::getpid()) + "_" + name + ".db";
    // A file left by an earlier process with the same ID would already hold the tables, and
    // creating them again would fail.
    Drop();
    Create();
  }
  // The connection is closed before its file is removed. Drop also removes the ".away" name, for a
  // test that ends with the database hidden.
  ~ConfigDb() {
    Close();
    Drop();
  }
  const std::string& Path() const { return mPath; }

  // Takes several statements separated by semicolons. A failed ASSERT_EQ leaves only this method,
  // so the calling test goes on with the failure recorded.
  void Exec(const std::string& sql) {
    char* error = nullptr;
    const int rc = sqlite3_exec(mDb, sql.c_str(), nullptr, nullptr, &error);
    // The message belongs to SQLite and must be copied before it is freed. It is null on success,
    // which sqlite3_free accepts.
    const std::string text = error ? error : "";
    sqlite3_free(error);
    ASSERT_EQ(SQLITE_OK, rc) << text << "\n" << sql;
  }

  // Machine and data server 1, gate 1 and port 1 on it, device type 1 of translator 1.
  void AddNetwork() {
    // The machine and the data server share ID 1, which is what joins them. Stamps start at X'01',
    // so a test makes a row look changed by writing a higher one.
    Exec(
        "INSERT INTO Machine VALUES (1, 'HOST1', X'01');"
        "INSERT INTO DataServer VALUES (1, 1, X'01');"
        "INSERT INTO Gate VALUES (1, 'Gate1', '10.0.0.1', 8, 1, 3000, 1, X'01');"
        "INSERT INTO Port (ID, Name, Address, EntityClassID, GateID, ByteTimeout, PadByte,"
        " NumPadByte, UseAcknaks, Baudrate, Enabled, ConnectAttempts, TransmitDelay,"
        " TimesyncLGCEnabled, TimesyncMKAEnabled, TimesyncVYREnabled, TimesyncIntervalLGC,"
        " TimesyncIntervalMKA, TimesyncIntervalVYR, ByteSize, StopBits, Parity, LastUpdate)"
        " VALUES (1, 'Port1', 'COM1', 5, 1, 6, 1, 3, 0, 19200, 1, 11, 151, 1, 1, 0, 60, 70, 80,"
        " 7, 2.0, 'EVEN', X'01');"
        "INSERT INTO Translator VALUES (1, 'KT2610_LE', 3, 'KT2610.DLL');"
        "INSERT INTO DeviceType VALUES (1, 'KT2610', 1, 2, 1, 500, 'kt.xml', 'kt_map.xml');"
        "INSERT INTO ModemType VALUES (1, 'Hayes');"
        "INSERT INTO SoftwareNodeType VALUES (1, 'Logger');");
  }

  // An empty name becomes "Meter" and the ID; ID 7 without a name gives 'Meter7' with address
  // '107'. The name is put into the SQL as it stands, so it must not hold a quote. AddNetwork has
  // to run first, as it supplies device type 1 and the default port 1.
  void AddDevice(int id, const std::string& name = "", int port = 1) {
    const std::string n = name.empty() ? "Meter" + std::to_string(id) : name;
    Exec("INSERT INTO Device VALUES (" + std::to_string(id) + ", '" + n + "', 1, 12, " +
         std::to_string(port) + ", '" + std::to_string(100 + id) +
         "', 1, 5, 129, 1801, 4, 2, 3, 30001, 'cp1', NULL, 'cp3', NULL, 'cp5', X'01');");
  }

  // The file disappears and comes back, as when the host's database is moved away.
  void Hide() {
    // The test's own connection is closed before the rename, so Exec must not be used until Unhide
    // has opened the file again. The rows survive, since the file is only renamed.
    Close();
    ASSERT_EQ(0, std::rename(mPath.c_str(), (mPath + ".away").c_str()));
  }
  void Unhide() {
    ASSERT_EQ(0, std::rename((mPath + ".away").c_str(), mPath.c_str()));
    Open();
  }

 private:
  void Open() {
    ASSERT_EQ(SQLITE_OK, sqlite3_open(mPath.c_str(), &mDb));
    // The setting belongs to the connection and not to the file, so it is made at each opening,
    // also after Unhide.
    Exec("PRAGMA synchronous = OFF;");  // test files need not survive a power cut
  }
  void Close() {
    // Clearing the handle lets Close run twice, as it does when the destructor follows Hide.
    if (mDb) sqlite3_close(mDb);
    mDb = nullptr;
  }
  void Create() {
    Open();
    Exec(SchemaText());
  }
  void Drop() {
    ::unlink(mPath.c_str());
    ::unlink((mPath + ".away").c_str());
  }

  std::string mPath;
  // Owned by this class; null while the database is hidden.
  sqlite3* mDb = nullptr;
};

// The four connection settings; a read can be made to fail.
struct Settings {
  // FakeSettings reads the values under this lock. The tests assign them directly, so do that only
  // while no other thread is refreshing a model.
  std::mutex lock;
  std::string connection;
  int32_t timeout = 5;
  int32_t period = 30000;
  int32_t offset = 6000;
  int failAt = 0;  // 1 to 4: that value's read fails
  // Counts reads of the connection string, which stand for whole rounds of the four settings.
  std::atomic<int> fetches{0};
};

// Keeps only a reference, so every model sees a changed setting at its next fetch, and the
// Settings object must outlive the fake.
class FakeSettings : public Platform::DatabaseSettingsService {
 public:
  explicit FakeSettings(Settings& s) : mS(s) {}
  Platform::HRESULT GetNodeName(std::u16string& name) override {
    name = u"NODE";
    return 0;
  }
  Platform::HRESULT GetConnectionString(std::u16string& c) override {
    // Counted before the failure check, so a round that fails on this value counts too.
    ++mS.fetches;
    std::lock_guard<std::mutex> hold(mS.lock);
    if (mS.failAt == 1) return Platform::kHrFail;
    c = Platform::Utf8ToUtf16(mS.connection);
    return 0;
  }
  Platform::HRESULT GetConnectionTimeout(int32_t& v) override { return Read(2, mS.timeout, v); }
  Platform::HRESULT GetRefreshPeriod(int32_t& v) override { return Read(3, mS.period, v); }
  Platform::HRESULT GetSoftwareNodeIdOffset(int32_t& v) override { return Read(4, mS.offset, v); }

 private:
  Platform::HRESULT Read(int which, int32_t value, int32_t& out) {
    std::lock_guard<std::mutex> hold(mS.lock);
    // On failure the output is left as the caller had it.
    if (mS.failAt == which) return Platform::kHrFail;
    out = value;
    return 0;
  }
  Settings& mS;
};

// The statements a model ran, in order.
struct Statements {
  std::mutex lock;
  std::vector<std::string> texts;
  std::function<void(std::string_view)> hook;  // runs before the statement, outside the lock

  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> hold(lock);
    // Hands over the list and leaves an empty one, so each call returns just the statements
    // recorded since the last.
    return std::exchange(texts, {});
  }
  // How many of the statements taken so far begin with the text.
  size_t Count(const std::string& prefix) {
    // Counts what has been recorded since the last Take and leaves it in place.
    std::lock_guard<std::mutex> hold(lock);
    size_t n = 0;
    // Searching backwards from position 0 can match only at the start, so the result is 0 exactly
    // when the text begins with the prefix.
    for (const auto& t : texts) n += t.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }
};

// Only the beginnings of the load statements are kept, enough to tell them apart. None matches a
// change check, since those begin with "SELECT COUNT(*)".
inline constexpr const char* kLoadDataServers = "SELECT DataServer.ID,";
inline constexpr const char* kLoadSites = "SELECT Port.ID,";
inline constexpr const char* kLoadChannels = "SELECT Channel.ID,";
inline constexpr const char* kLoadDevices = "SELECT Device.ID,";
inline constexpr const char* kLoadSoftwareNodes = "SELECT SoftwareNode.ID,";
inline constexpr const char* kLoadSecurity = "SELECT DeviceID,";

class NomTest : public ::testing::Test {
 protected:
  // The running test's name goes into the file name, and the settings then point each new model at
  // that file.
  explicit NomTest() : db(::testing::UnitTest::GetInstance()->current_test_info()->name()) {
    settings.connection = db.Path();
  }

  // The model comes back with nothing loaded; the test decides when to refresh. Both callbacks use
  // this fixture, so the model must not outlive it.
  std::unique_ptr<NetworkObjectModel> MakeModel() {
    NetworkObjectModel::Options options;
    options.clock = [this] { return now.load(); };
    options.onStatement = [this](std::string_view sql) {
      // The hook runs before the lock is taken, so a hook that blocks one thread does not stop
      // others from recording or taking statements. The statement is recorded only once the hook
      // has returned.
      if (statements.hook) statements.hook(sql);
      std::lock_guard<std::mutex> hold(statements.lock);
      statements.texts.emplace_back(sql);
    };
    return std::make_unique<NetworkObjectModel>(options);
  }

  // The texts that the system log received, with their severity words.
  std::vector<std::string> LogLines() {
    std::lock_guard<std::mutex> hold(log.lock);
    std::vector<std::string> lines;
    for (const auto& c : log.calls)
      lines.push_back(std::string(SeverityWord(c.severity)) + Platform::Utf16ToCp1252(c.text));
    log.calls.clear();
    return lines;
  }

  ConfigDb db;
  Settings settings;
  Statements statements;
  // In seconds; it moves only when a test assigns it, so periods can pass without waiting.
  std::atomic<double> now{100.0};
  diagtest::ServiceLog log;
  // The overrides refer to the settings and the log, and are declared after them so that they are
  // destroyed first.
  Platform::ScopedComponentOverride settingsFake{Platform::kDatabaseSettingsProgId, [this] {
                                                   return std::make_shared<FakeSettings>(settings);
                                                 }};
  Platform::ScopedComponentOverride logFake{Platform::kSystemLogServiceProgId,
                                            diagtest::SystemLogFactory(log)};
  Platform::ScopedComponentOverride zoneFake{Platform::kTimeZoneServiceProgId,
                                             [] { return std::make_shared<diagtest::UtcZone>(); }};
};

}  // namespace nomtest
