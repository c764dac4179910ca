/*
 * Checks when the model refreshes, which statements it then runs, and what its callers see while
 * the database changes, disappears or is read by several threads. A refresh runs six checks of row
 * counts and stamps and loads only the tables that these show as changed, along with those that
 * depend on them. The tests move the fixture's clock, settings and rows by hand, then judge by the
 * result of Refresh, the recorded statements and the log. Statement counts hold only if Take has
 * emptied the record just before the step being measured.
 */
#include <condition_variable>
#include <thread>

#include "nom_fixture.h"
#include "tools/zrxmsg.h"

namespace {

using nomtest::NomTest;
using NOM = NetworkObjectModel;

// The exact texts in the order in which a refresh runs them; one test compares the whole list,
// others only its size of six. The count reveals an added or removed row and the highest stamp a
// rewritten one. Checks on joined tables include the stamps of both sides, since a record is built
// from both.
const std::vector<std::string> kChecks = {
    "SELECT COUNT(*), MAX(DataServer.LastUpdate), MAX(Machine.LastUpdate) FROM DataServer JOIN "
    "Machine ON DataServer.ID = Machine.ID",
    "SELECT COUNT(*),MAX(Gate.LastUpdate),MAX(Port.LastUpdate) FROM Gate JOIN Port ON Gate.ID = "
    "Port.GateID",
    "SELECT COUNT(*), MAX(Channel.LastUpdate) FROM Channel",
    "SELECT COUNT(*), MAX(Device.LastUpdate) FROM Device",
    "SELECT COUNT(*), MAX(SoftwareNode.LastUpdate), MAX(Machine.LastUpdate) FROM SoftwareNode JOIN "
    "Machine ON SoftwareNode.MachineID = Machine.ID",
    "SELECT COUNT(*), MAX(Security.LastUpdate) FROM Security",
};

class RefreshTest : public NomTest {
 protected:
  // Gives each of the six checks at least one row to count, all stamped X'01'.
  void SetUp() override {
    db.AddNetwork();
    db.AddDevice(1);
    db.Exec(
        "INSERT INTO Channel VALUES (1, 'ch', 3, 1, 1, 1, 0, '', 1, 4, X'01');"
        "INSERT INTO SoftwareNode VALUES (1, 'Node', 1, 1, X'01');"
        "INSERT INTO Security (DeviceID, UnattendedOperationID, ModuleNumber, Password, "
        "LastUpdate) VALUES (1, 1, 'M1', X'7077', X'01');");
  }

  // An absent device gives "none", so a failed comparison shows whether the device was missing or
  // had another name.
  std::string DeviceName(const NOM& model, int32_t id = 1) {
    NOMDevice d;
    return model.GetDevice(id, d) ? d.Name.Str() : "none";
  }
};

TEST_F(RefreshTest, ResultsThroughAnOutageAndItsEnd) {
  auto model = MakeModel();
  EXPECT_EQ(model->Refresh(false), NOM::kCurrent);
  db.Hide();
  // Forced, because the clock has not moved since the first refresh and the period of 30000 ms is
  // not over.
  EXPECT_EQ(model->Refresh(true), NOM::kFailed);
  EXPECT_EQ(DeviceName(*model), "Meter1") << "the tables keep what they held";
  EXPECT_EQ(model->Refresh(true), NOM::kStillFailing);
  now = now + 1.0;
  // Drops the statements of the earlier refreshes, so that the empty list below speaks for the
  // next call alone. That call comes 1 second into the period: it repeats the last result and
  // reads nothing.
  statements.Take();
  EXPECT_EQ(model->Refresh(false), NOM::kStillFailing) << "not due";
  EXPECT_TRUE(statements.Take().empty());
  db.Unhide();
  // The return of the database is reported by one call only; the next is back to kCurrent.
  EXPECT_EQ(model->Refresh(true), NOM::kRecovered);
  EXPECT_EQ(model->Refresh(true), NOM::kCurrent);
  const std::vector<std::string> expected = {
      "WARNING:  The configuration database cannot be read: unable to open database file",
      "INFO:     The configuration database can be read again"};
  EXPECT_EQ(LogLines(), expected) << "one line when it is lost, one when it is back";
}

TEST_F(RefreshTest, AFirstCallWithoutTheDatabaseThrowsAndTheNextRetries) {
  db.Hide();
  auto model = MakeModel();
  // With no older tables to fall back on, a failure is thrown instead of returned as kFailed. The
  // clock stands still, so the second attempt shows that a failed first load does not start a
  // period.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      model->Refresh(false);
      ADD_FAILURE() << "no failure";
    } catch (const ZRXmsg& e) {
      EXPECT_EQ(e.Message(), "unable to open database file");
    }
  }
  db.Unhide();
  EXPECT_EQ(model->Refresh(false), NOM::kRecovered);  // at once, not a period later
  EXPECT_EQ(DeviceName(*model), "Meter1");
  // Two failed attempts give one line for the loss, and the recovery gives the other.
  EXPECT_EQ(LogLines().size(), 2u);
}

// The period is in milliseconds and the clock in seconds: 30000 is due at exactly 30.0 and not at
// 29.9. As an unsigned number -1 is 4294967295 ms, about 4.3 million seconds; the wait of 1e9
// seconds is far longer, so that value means never and not just late.
TEST_F(RefreshTest, PeriodsDecideWhenUnforcedRefreshesRun) {
  const struct {
    int32_t period;
    double wait;  // seconds after the last refresh
    bool runs;
  } cases[] = {
      {30000, 29.9, false},
      {30000, 30.0, true},
      {0, 0.0, true},
      {-1, 1e9, false},  // all bits set: never once filled
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.period) + " after " + std::to_string(c.wait));
    settings.period = c.period;
    auto model = MakeModel();
    model->Refresh(false);
    EXPECT_EQ(model->RefreshPeriodMs(), static_cast<uint32_t>(c.period));
    statements.Take();
    now = now + c.wait;
    model->Refresh(false);
    // Nothing in the database has changed, so a refresh that runs shows its six checks and no
    // loads.
    EXPECT_EQ(statements.Take().size(), c.runs ? kChecks.size() : 0u);
    model->Refresh(true);
    EXPECT_EQ(statements.Take().size(), kChecks.size()) << "forced refreshes always run";
  }
}

TEST_F(RefreshTest, ParametersAreFetchedAgainAfterTenSecondsOrWhenForced) {
  // With a period of 0 every call refreshes, so only the age of the parameters decides whether
  // they are fetched again.
  settings.period = 0;
  auto model = MakeModel();
  const struct {
    double advance;
    // The clock is 10.0 seconds past the first fetch at the third step and still gives 1; at 10.5
    // it gives 2. Ten seconds must therefore be exceeded, not just reached. The fifth step is only
    // 1 second after that fetch, and the last one fetches because it is forced.
    bool force;
    int fetches;
  } steps[] = {{0.0, false, 1}, {5.0, false, 1}, {5.0, false, 1},
               {0.5, false, 2}, {1.0, false, 2}, {0.0, true, 3}};
  for (const auto& s : steps) {
    now = now + s.advance;
    model->Refresh(s.force);
    EXPECT_EQ(settings.fetches.load(), s.fetches) << "at " << now.load();
  }
}

// The settings are taken over together or not at all. Only the fourth read fails, yet the new
// period and connection string must not be used either.
TEST_F(RefreshTest, AFailingSettingsReadChangesNoSetting) {
  settings.period = 1234;
  auto model = MakeModel();
  model->Refresh(false);
  settings.period = 999;
  settings.connection = "/nowhere/config.db";
  settings.failAt = 4;
  try {
    // A failure to read the settings is thrown even though tables are loaded, unlike a failure to
    // read the database, which is returned as a result.
    model->Refresh(true);
    ADD_FAILURE() << "no failure";
  } catch (const ZRXmsg& e) {
    EXPECT_EQ(e.Message(), "Unspecified error");
  }
  EXPECT_EQ(model->RefreshPeriodMs(), 1234u);
  settings.failAt = 0;
  // The old connection string still stands for a query that does not fetch again.
  EXPECT_EQ(model->ExecuteQuery("SELECT COUNT(*) FROM Device").Field(size_t{0}).ToInt32(), 1);
}

TEST_F(RefreshTest, AnUnchangedDatabaseRunsOnlyTheSixChecks) {
  auto model = MakeModel();
  model->Refresh(false);
  // Six checks and six loads make 12 statements.
  EXPECT_EQ(statements.Take().size(), kChecks.size() * 2) << "the first refresh loads all";
  model->Refresh(true);
  EXPECT_EQ(statements.Take(), kChecks);
}

// The cases run one after another on the same model and database, so their order matters. Each
// moves its table's highest stamp past the one left before: Device goes from X'01' to X'02' and
// then to X'03'. A new case must do the same or its change will not be seen.
TEST_F(RefreshTest, AChangeReloadsItsTableAndThoseThatDependOnIt) {
  using namespace nomtest;
  const struct {
    const char* change;
    std::vector<const char*> reloaded;
  } cases[] = {
      {"UPDATE Machine SET LastUpdate = X'02'",
       {kLoadDataServers, kLoadSites, kLoadChannels, kLoadDevices, kLoadSoftwareNodes}},
      {"UPDATE DataServer SET LastUpdate = X'03'",
       {kLoadDataServers, kLoadSites, kLoadChannels, kLoadDevices, kLoadSoftwareNodes}},
      {"UPDATE Gate SET LastUpdate = X'02'", {kLoadSites, kLoadDevices}},
      {"UPDATE Port SET LastUpdate = X'02'", {kLoadSites, kLoadDevices}},
      {"UPDATE Channel SET LastUpdate = X'02'", {kLoadChannels}},
      {"UPDATE Device SET LastUpdate = X'02'", {kLoadDevices}},
      {"UPDATE SoftwareNode SET LastUpdate = X'02'", {kLoadSoftwareNodes}},
      {"UPDATE Security SET LastUpdate = X'02'", {kLoadSecurity}},
      // One row goes and another comes: the count stays, the stamp moves.
      {"CREATE TEMP TABLE d AS SELECT * FROM Device; UPDATE d SET ID = 2, Name = 'x', "
       "LastUpdate = X'03'; DELETE FROM Device; INSERT INTO Device SELECT * FROM d",
       {kLoadDevices}},
      {"UPDATE Device SET Name = 'y'", {}},  // a change that does not move the stamp
  };
  auto model = MakeModel();
  model->Refresh(false);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    db.Exec(c.change);
    statements.Take();
    model->Refresh(true);
    std::vector<std::string> loads;
    // The checks run every time and are filtered out, leaving the loads in the order they ran.
    for (const auto& s : statements.Take())
      if (std::find(kChecks.begin(), kChecks.end(), s) == kChecks.end()) loads.push_back(s);
    // Must stop the test on a mismatch, because the loop below uses the same index for both lists.
    ASSERT_EQ(loads.size(), c.reloaded.size());
    for (size_t k = 0; k < loads.size(); ++k) EXPECT_EQ(loads[k].rfind(c.reloaded[k], 0), 0u);
  }
  NOMDevice d;
  // The row swap replaced device 1 by device 2. Its name is still "x", although the last case
  // stored 'y', because that change left the stamp alone and was not loaded.
  EXPECT_FALSE(model->GetDevice(1, d));
  EXPECT_EQ(DeviceName(*model, 2), "x");
}

// A reload that fails keeps the old stamps, so the change it missed is read at the next refresh
// even though nothing moved since.
TEST_F(RefreshTest, AFailedReloadIsRepeatedAtTheNextRefresh) {
  auto model = MakeModel();
  model->Refresh(false);
  // The moved stamp makes the model load the devices again, and the NULL name makes that load
  // fail.
  db.Exec("UPDATE Device SET Name = NULL, LastUpdate = X'02'");
  EXPECT_EQ(model->Refresh(true), NOM::kFailed);
  EXPECT_EQ(DeviceName(*model), "Meter1");
  db.Exec("UPDATE Device SET Name = 'Fixed'");  // the stamp stays X'02'
  // The stamp is the same X'02' that the failed refresh met. Had the model kept it then, this
  // refresh would find nothing changed and the name would remain "Meter1".
  EXPECT_EQ(model->Refresh(true), NOM::kRecovered);
  EXPECT_EQ(DeviceName(*model), "Fixed");
}

TEST_F(RefreshTest, ConcurrentUnforcedCallReturnsAtOnce) {
  auto model = MakeModel();
  std::mutex lock;
  std::condition_variable wake;
  bool inside = false, release = false;
  // Holds the first refresh at its first statement until the test lets go. The flag stays set, so
  // later statements pass straight through. Waiting gives up the lock, and the limit of 20 seconds
  // keeps a faulty run from hanging for good.
  statements.hook = [&](std::string_view) {
    std::unique_lock<std::mutex> hold(lock);
    if (inside) return;  // only the first statement waits
    inside = true;
    wake.notify_all();
    wake.wait_for(hold, std::chrono::seconds(20), [&] { return release; });
  };
  std::thread first([&] { EXPECT_EQ(model->Refresh(false), NOM::kCurrent); });
  {
    std::unique_lock<std::mutex> hold(lock);
    // The second call must not start before the first is inside its refresh. The flag is tested as
    // well as the signal, so a signal sent before this wait began is not missed.
    ASSERT_TRUE(wake.wait_for(hold, std::chrono::seconds(20), [&] { return inside; }));
  }
  EXPECT_EQ(model->Refresh(false), NOM::kCurrent);  // does not wait for the first
  {
    std::lock_guard<std::mutex> hold(lock);
    release = true;
  }
  wake.notify_all();
  // The refresh must have ended before its statements are counted: 12 for a single first refresh,
  // more if the second call had run one too.
  first.join();
  EXPECT_EQ(statements.Take().size(), kChecks.size() * 2) << "one refresh ran";
  EXPECT_EQ(DeviceName(*model), "Meter1");
}

// Readers look devices and sites up while refreshes replace their tables: every answer is a
// whole record of the old table or of the new one.
TEST_F(RefreshTest, ConcurrentLookupsDuringReloads) {
  // Makes the first loaded record fit the readers' comparison, as AddDevice gave it the name
  // "Meter1" but the property 'cp1'.
  db.Exec("UPDATE Device SET CustomProperty1 = '1'");
  auto model = MakeModel();
  model->Refresh(false);
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        // New records each time round, so that nothing from an earlier answer can hide a bad one.
        // A lookup that finds nothing counts as torn too, since both rows exist throughout.
        NOMDevice device;
        NOMSite site;
        if (!model->GetDevice(1, device) || !model->GetSite(device.PortID, site)) ++torn;
        // Each reload writes one generation number into both fields of the device.
        if (device.Name.Str().substr(5) != device.CustomProperty1.Str()) ++torn;
      }
    });
  }
  for (int generation = 0; generation < 30; ++generation) {
    const std::string g = std::to_string(generation);
    // One UPDATE sets both fields, so the database itself holds no mixed record. New random stamps
    // on the device and the port make every forced refresh load both tables.
    db.Exec("UPDATE Device SET Name = 'Meter" + g + "', CustomProperty1 = '" + g +
            "', LastUpdate = randomblob(8); UPDATE Port SET LastUpdate = randomblob(8);");
    EXPECT_EQ(model->Refresh(true), NOM::kCurrent);
  }
  // The readers run until this is set, so it has to come before the joins.
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(DeviceName(*model), "Meter29");
}

// Two stamps are the same when both are empty, both are null, or both are byte arrays of equal
// length and content: {1} and {1, 0} differ. An empty value and a null differ as well, and equal
// integers or texts do not count as the same.
TEST(SameStamp, OnlyEqualByteArraysEmptiesAndNullsAreTheSame) {
  using Platform::Variant;
  const struct {
    Variant a, b;
    bool same;
  } cases[] = {
      {Variant(), Variant(), true},
      {Variant::Null(), Variant::Null(), true},
      {Variant::Bytes({}), Variant::Bytes({}), true},
      {Variant::Bytes({1, 2}), Variant::Bytes({1, 2}), true},
      {Variant::Bytes({1, 2}), Variant::Bytes({1, 3}), false},
      {Variant::Bytes({1}), Variant::Bytes({1, 0}), false},
      {Variant(), Variant::Null(), false},
      {Variant::Integer(5), Variant::Integer(5), false},  // not a row version
      {Variant::Text("a"), Variant::Text("a"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(SameStamp(c.a, c.b), c.same);
}

}  // namespace
