/*
 * Checks how the object model loads its tables from a database: defaults for NULL columns, failed
 * loads, repeated ids and decoded passwords. A test writes rows, makes a model and calls
 * Refresh(false) for the first load; later changes are picked up by Refresh(true). Results are
 * read through the model's getters or, for tables without one here, through the probe. The
 * security tests replace the password decoder by a fake that records its calls and can be told to
 * fail. Log lines and recorded statements are consumed when taken, so tests empty them before the
 * part they measure.
 */
#include "nom_fixture.h"
#include "platform/password_decoder.h"
#include "tools/zrxmsg.h"

namespace {

using nomtest::NomTest;
using NOM = NetworkObjectModel;
using Probe = NetworkObjectModelProbe;

class LoaderTest : public NomTest {
 protected:
  void SetUp() override { db.AddNetwork(); }

  // A port beside port 1, on gate 1, with the given column values (SQL literals).
  void AddPort(int id, const std::string& columns, const std::string& values) {
    // Both extra texts are appended to lists that are not empty, so each must begin with a comma
    // and name the same number of items. Columns not named stay NULL.
    db.Exec(
        "INSERT INTO Port (ID, Name, EntityClassID, GateID, ByteTimeout, PadByte, NumPadByte,"
        " UseAcknaks, Enabled, ConnectAttempts, TransmitDelay, TimesyncLGCEnabled,"
        " TimesyncMKAEnabled, TimesyncVYREnabled, ByteSize, StopBits, LastUpdate" +
        columns + ") VALUES (" + std::to_string(id) +
        ", 'P', 4, 1, 5, 0, 2, 1, 1, 10, 150, 0, 0, 0, 8, 1.5, X'01'" + values + ");");
  }
};

// Port 2 shows the defaults and port 3 shows that given values replace them. Both hang on the same
// gate, so its NULL timeout reads as 2000 for both.
TEST_F(LoaderTest, SiteColumnsThatKeepTheirDefaultsWhenNull) {
  AddPort(2, "", "");  // Address, Baudrate, Parity, intervals NULL; time syncs off
  AddPort(3, ", Baudrate, Parity, Address, TimesyncIntervalLGC", ", '4800', 'ODD', 'COM3', 15");
  db.Exec("UPDATE Port SET TimesyncLGCEnabled = 1 WHERE ID = 3;");
  db.Exec("UPDATE Gate SET ICMPTimeout = NULL, Address = NULL;");
  auto model = MakeModel();
  ASSERT_EQ(model->Refresh(false), NOM::kCurrent);
  const struct {
    int32_t port;
    const char* baudrate;
    const char* parity;
    const char* address;
    int32_t lgc;
  } cases[] = {{2, "9600", "", "", -1}, {3, "4800", "ODD", "COM3", 15}};
  for (const auto& c : cases) {
    NOMSite site;
    ASSERT_TRUE(model->GetSite(c.port, site)) << c.port;
    EXPECT_EQ(site.Baudrate, c.baudrate);
    EXPECT_EQ(site.Parity, c.parity);
    EXPECT_EQ(site.Address, c.address);
    EXPECT_EQ(site.TimesyncIntervalLGC, c.lgc);
    EXPECT_EQ(site.ICMPTimeout, 2000);
    EXPECT_EQ(site.GateAddress, "");
    EXPECT_EQ(site.StopBits, 1.5);
  }
}

// A NULL in a column without a default fails the table's load; the old table stays.
TEST_F(LoaderTest, ANullThatCannotBeConvertedKeepsTheOldTable) {
  db.AddDevice(1);
  db.Exec("INSERT INTO Channel VALUES (1, 'ch', 3, 1, 1, 1, 0, '', 1, 4, X'01');");
  // Each change also moves LastUpdate, so that the refresh finds a table that differs from the
  // loaded one. The undo restores only the value, which is enough because each case makes a new
  // model.
  const struct {
    const char* change;
    const char* undo;
  } cases[] = {
      {"UPDATE Port SET TimesyncIntervalLGC = NULL, LastUpdate = X'02'",
       "UPDATE Port SET TimesyncIntervalLGC = 60"},
      {"UPDATE Device SET Name = NULL, LastUpdate = X'02'", "UPDATE Device SET Name = 'Meter1'"},
      {"UPDATE Channel SET Enabled = NULL, LastUpdate = X'02'", "UPDATE Channel SET Enabled = 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    auto model = MakeModel();
    ASSERT_EQ(model->Refresh(false), NOM::kCurrent);
    db.Exec(c.change);
    // A failure in one of these tables fails the whole refresh, unlike one in the security table
    // further down. The checks after it see the values of the first load.
    EXPECT_EQ(model->Refresh(true), NOM::kFailed);
    NOMSite site;
    NOMDevice device;
    EXPECT_TRUE(model->GetSite(1, site));
    EXPECT_EQ(site.TimesyncIntervalLGC, 60);
    EXPECT_TRUE(model->GetDevice(1, device));
    EXPECT_EQ(device.Name, "Meter1");
    EXPECT_EQ(Probe::Channels(*model).records.count(1), 1u);
    db.Exec(c.undo);
    LogLines();
  }
}

// The second row leaves NULL where the first has values, with RtsCts and UseDTR opposite to their
// defaults. A value left over from the first row would therefore fail the checks.
TEST_F(LoaderTest, ChannelDefaultsAndALaterRowWithTheSameId) {
  // Without a key on the table two rows can share an id: the later one wins.
  db.Exec(
      "DROP TABLE Channel; CREATE TABLE Channel (ID INTEGER, Address TEXT, EntityClassID INTEGER,"
      " DataServerID INTEGER, ModemTypeID INTEGER, RtsCts INTEGER, UseDTR INTEGER,"
      " Constraints TEXT, Enabled INTEGER, MaxConnections INTEGER, LastUpdate BLOB);"
      "INSERT INTO Channel VALUES (1, 'first', 3, 1, 1, 0, 1, 'c', 1, 4, X'01');"
      "INSERT INTO Channel VALUES (1, NULL, 3, 1, 9, NULL, NULL, NULL, 0, NULL, X'02');");
  auto model = MakeModel();
  model->Refresh(false);
  const auto& channels = Probe::Channels(*model).records;
  ASSERT_EQ(channels.size(), 1u);
  const NOMChannel& c = channels.at(1);
  EXPECT_EQ(c.Address, "");
  EXPECT_EQ(c.ModemType, "");  // no modem type of id 9
  EXPECT_TRUE(c.RtsCts);
  EXPECT_FALSE(c.UseDTR);
  EXPECT_EQ(c.Constraints, "");
  EXPECT_FALSE(c.Enabled);
  EXPECT_EQ(c.MaxConnections, -1);
  EXPECT_EQ(c.LastUpdate.ToBytes(), std::vector<uint8_t>{2});
}

TEST_F(LoaderTest, SoftwareNodesAndAnEmptyDeviceTable) {
  // The offset has to be set before the model is made. A node's number is the offset plus its id,
  // here 7000 + 5.
  settings.offset = 7000;
  db.Exec("INSERT INTO SoftwareNode VALUES (5, 'Logger A', 1, 1, X'01');");
  auto model = MakeModel();
  model->Refresh(false);
  const auto& nodes = Probe::SoftwareNodes(*model).records;
  ASSERT_EQ(nodes.count(5), 1u);
  EXPECT_EQ(nodes.at(5).NodeNumber, 7005);
  EXPECT_EQ(nodes.at(5).Type, "Logger");
  EXPECT_EQ(nodes.at(5).MachineName, "HOST1");
  EXPECT_EQ(nodes.at(5).DataServerID, 1);
  EXPECT_TRUE(Probe::Devices(*model).records.empty());
  EXPECT_EQ(Probe::Devices(*model).bucketCount, 11u);
}

// A decoder that records what it is asked and can fail one call or its creation.
struct DecoderLog {
  // One entry for each successful call, as identifier|module|stored password.
  std::vector<std::string> calls;
  int created = 0;
  // Index of the first call to fail, counted from 0; -1 matches no call.
  int failCall = -1;
  bool missing = false;  // creation fails as for a component that is not registered
};

// Stands in for the real decoder and turns a stored "a" into "dec-a", so tests can tell a decoded
// password from a stored one.
class FakeDecoder : public Platform::PasswordDecoder {
 public:
  explicit FakeDecoder(DecoderLog& log) : mLog(log) {}
  Platform::HRESULT Decode(std::string_view identifier, std::string_view module,
                           const Platform::Variant& stored, Platform::SecureText& usable) override {
    // A failing call returns before it is recorded, so the count stands still and later calls fail
    // as well, until the test changes failCall or clears the calls.
    if (static_cast<int>(mLog.calls.size()) == mLog.failCall) return Platform::kHrInvalidArg;
    mLog.calls.push_back(std::string(identifier) + "|" + std::string(module) + "|" +
                         stored.ToText());
    usable.Assign("dec-" + stored.ToText());
    return 0;
  }

 private:
  // Belongs to the fixture, which has to outlive the decoder.
  DecoderLog& mLog;
};

// Adds security rows and the fake decoder to the loader fixture. Tests steer the fake through the
// decoder member, also between two refreshes.
class SecurityTest : public LoaderTest {
 protected:
  void AddRow(int device, int operation, const std::string& module, const std::string& password,
              const std::string& stamp = "X'01'") {
    db.Exec(
        "INSERT INTO Security (DeviceID, UnattendedOperationID, ModuleNumber, Password, "
        "LastUpdate) VALUES (" +
        std::to_string(device) + ", " + std::to_string(operation) + ", '" + module + "', '" +
        password + "', " + stamp + ");");
  }
  // Answers module/password for one operation, counted from 1. A device without a record gives
  // "none", and an operation without a row gives "/".
  std::string Credential(const NOM& model, int32_t device, int operation) {
    const auto& records = Probe::Security(model).records;
    const auto it = records.find(device);
    if (it == records.end()) return "none";
    const auto& c = it->second.Operations[operation - 1];
    return c.ModuleNumber.Str() + "/" + std::string(c.Password.View());
  }

  DecoderLog decoder;
  // Declared after the log that its callback uses, so it is destroyed before it. A missing
  // component throws before the count goes up, so created counts only decoders that were handed
  // out.
  Platform::ScopedComponentOverride decoderFake{
      Platform::kPasswordDecoderProgId, [this]() -> Platform::ComponentPtr {
        if (decoder.missing) throw Platform::ComError(static_cast<Platform::HRESULT>(0x80040154));
        ++decoder.created;
        return std::make_shared<FakeDecoder>(decoder);
      }};
};

// The rows go in with device 2 first, yet the calls come ordered by device. One decoder serves all
// five rows. For device 2 the second M2b row replaces M2, but both are decoded and counted, giving
// 2 records from 5 rows.
TEST_F(SecurityTest, RowsGatherPerDeviceAndEveryRowIsDecoded) {
  AddRow(2, 2, "M2", "b");
  AddRow(1, 1, "M1", "a");
  AddRow(1, 3, "M3", "c");
  AddRow(1, 4, "M4", "d");   // decoded and counted, not stored
  AddRow(2, 2, "M2b", "e");  // the later pair of one operation wins
  auto model = MakeModel();
  ASSERT_EQ(model->Refresh(false), NOM::kCurrent);
  EXPECT_EQ(decoder.created, 1);
  const std::string id = Platform::PasswordDecoderIdentifier();
  const std::vector<std::string> calls = {id + "|M1|a", id + "|M3|c", id + "|M4|d", id + "|M2|b",
                                          id + "|M2b|e"};
  EXPECT_EQ(decoder.calls, calls);
  const auto& table = Probe::Security(*model);
  EXPECT_EQ(table.records.size(), 2u);
  EXPECT_EQ(table.rowCount, 5u);
  EXPECT_EQ(Credential(*model, 1, 1), "M1/dec-a");
  EXPECT_EQ(Credential(*model, 1, 2), "/");
  EXPECT_EQ(Credential(*model, 1, 3), "M3/dec-c");
  EXPECT_EQ(Credential(*model, 2, 1), "/");
  EXPECT_EQ(Credential(*model, 2, 2), "M2b/dec-e");

  // The check compares the rows the table was built from, not its records.
  statements.Take();
  // Two records stand for five rows here, so a check against the records would find a difference
  // and load the table at each refresh.
  model->Refresh(true);
  EXPECT_EQ(statements.Count(nomtest::kLoadSecurity), 0u);
}

// The load statement does run once, but the decoder is created only when there is a row to decode.
TEST_F(SecurityTest, AnEmptyTableNeedsNoDecoder) {
  auto model = MakeModel();
  ASSERT_EQ(model->Refresh(false), NOM::kCurrent);
  EXPECT_EQ(decoder.created, 0);
  EXPECT_EQ(Probe::Security(*model).rowCount, 0u);
  EXPECT_EQ(statements.Count(nomtest::kLoadSecurity), 1u);
}

// The security table failing to load is logged; the refresh and the other tables stand, and
// the load is tried again at the next refresh.
TEST_F(SecurityTest, AFailedLoadIsLoggedAndKeepsTheOldTable) {
  AddRow(1, 1, "M1", "a");
  auto model = MakeModel();
  model->Refresh(false);
  LogLines();
  // The first case fails while decoding the first row, the second while creating the decoder.
  // Their reasons differ, so each is logged once.
  const struct {
    int failCall;
    bool decoderMissing;
    const char* reason;
  } cases[] = {{0, false, "The parameter is incorrect."}, {-1, true, "Class not registered"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    AddRow(1, 2, "M2", "b", "X'02'");
    // A new device in the same refresh shows whether loading goes on past the security failure.
    db.AddDevice(9);
    // failCall is compared with the number of recorded calls. The first load left one entry, so
    // without clearing, call 0 would not fail.
    decoder.calls.clear();
    decoder.failCall = c.failCall;
    decoder.missing = c.decoderMissing;
    statements.Take();
    EXPECT_EQ(model->Refresh(true), NOM::kCurrent);
    const std::vector<std::string> lines = {
        std::string("ERROR:    An error occurred updating the NOM Security map. Reason: ") +
        c.reason};
    EXPECT_EQ(LogLines(), lines);
    EXPECT_EQ(model->Refresh(true), NOM::kCurrent);
    EXPECT_EQ(statements.Count(nomtest::kLoadSecurity), 2u) << "tried again";
    EXPECT_TRUE(LogLines().empty()) << "the same failure is not logged again";
    EXPECT_EQ(Credential(*model, 1, 1), "M1/dec-a");
    EXPECT_EQ(Credential(*model, 1, 2), "/");
    // The row count also stays that of the old table, which is why the next refresh sees a
    // difference again and retries.
    EXPECT_EQ(Probe::Security(*model).rowCount, 1u);
    NOMDevice device;
    EXPECT_TRUE(model->GetDevice(9, device)) << "the other tables were loaded";
    // Goes back to the single row that the kept table was built from, so the second case starts
    // like the first.
    db.Exec("DELETE FROM Security WHERE UnattendedOperationID = 2; DELETE FROM Device;");
    model->Refresh(true);
  }
  // The same row loads once the decoder works again, without a new model.
  AddRow(1, 2, "M2", "b", "X'02'");
  decoder.failCall = -1;
  decoder.missing = false;
  model->Refresh(true);
  EXPECT_EQ(Credential(*model, 1, 2), "M2/dec-b");
  EXPECT_TRUE(LogLines().empty());
}

}  // namespace
