/*
 * Checks what the network object model hands to its callers: bucket counts, device and site
 * records, free SQL answers and the shared instance behind a slot. The tests that look up records
 * first insert rows through the fixture's database, then make a model and call Refresh, because
 * GetDevice and GetSite answer only from tables that a refresh has loaded. ExecuteQuery reads the
 * database at the moment of the call and needs no refresh before it. The expected values are those
 * that AddNetwork and AddDevice insert, so a change to these rows must be repeated here.
 */
#include <thread>

#include "nom_fixture.h"
#include "tools/zrxmsg.h"

namespace {

using nomtest::NomTest;

// Turns a thrown ZRXmsg into its text, so that a failure can be compared like a value. A call that
// returns normally gives "no failure", which matches none of the expected messages; another type
// of exception passes through and fails the test.
std::string FailureOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const ZRXmsg& e) {
    return e.Message().Str();
  }
  return "no failure";
}

// Each step is probed on both sides: 20 rows still get 11 buckets and 21 rows get 53. A negative
// count is treated like zero, and from 5001 rows up to INT32_MAX the answer stays at 6113.
TEST(ChooseBucketCount, Thresholds) {
  const struct {
    int32_t rows;
    uint32_t buckets;
  } cases[] = {{-1, 11},     {0, 11},      {20, 11},         {21, 53},     {50, 53},
               {51, 103},    {100, 103},   {101, 313},       {200, 313},   {201, 503},
               {500, 503},   {501, 1013},  {1000, 1013},     {1001, 2113}, {2000, 2113},
               {2001, 3013}, {3000, 3013}, {3001, 4013},     {4000, 4013}, {4001, 5113},
               {5000, 5113}, {5001, 6113}, {INT32_MAX, 6113}};
  for (const auto& c : cases) EXPECT_EQ(ChooseBucketCount(c.rows), c.buckets) << c.rows;
}

TEST_F(NomTest, DeviceAndSiteRecordsCarryTheirRows) {
  db.AddNetwork();
  db.AddDevice(7, "Feeder 7");
  db.AddDevice(8, "F8");
  // AddDevice writes Enabled as 1 and CustomProperty4 as NULL. Device 7 is changed in both, so
  // that reading device 8 into the same record later shows whether old values are left behind.
  db.Exec("UPDATE Device SET Enabled = 0, CustomProperty4 = 'cp4' WHERE ID = 7");
  auto model = MakeModel();
  NOMDevice device;
  // A lookup does not load anything by itself; before the first refresh it just finds no row.
  EXPECT_FALSE(model->GetDevice(7, device)) << "found before the first load";
  ASSERT_EQ(model->Refresh(false), NetworkObjectModel::kCurrent);

  ASSERT_TRUE(model->GetDevice(7, device));
  EXPECT_EQ(device.ID, 7);
  EXPECT_EQ(device.Name, "Feeder 7");
  EXPECT_EQ(device.Type, "KT2610");
  EXPECT_EQ(device.TranslatorName, "KT2610_LE");
  EXPECT_EQ(device.MachineName, "HOST1");
  EXPECT_EQ(device.DataServerID, 1);
  EXPECT_EQ(device.PortID, 1);
  // AddDevice stores 100 plus the ID as the address, so device 7 has "107".
  EXPECT_EQ(device.Address, "107");
  EXPECT_EQ(device.EntityClassID, 12);
  EXPECT_FALSE(device.Enabled);
  EXPECT_EQ(device.OnlineEventPriority, 5);
  EXPECT_EQ(device.OfflineEventPriority, 129);
  EXPECT_EQ(device.ReceiveTimeout, 1801);
  EXPECT_EQ(device.MaxAttemptsMultiple, 4);
  EXPECT_EQ(device.AttemptIncrement, 2);
  EXPECT_EQ(device.OfflineAttemptNum, 3);
  EXPECT_EQ(device.OfflineTimeoutPeriod, 30001);
  EXPECT_EQ(device.SecurityModules, 2);
  EXPECT_TRUE(device.UsesFlashFile);
  EXPECT_EQ(device.UnsolicitedTickPeriod_ms, 500);
  EXPECT_EQ(device.CustomProperty1, "cp1");
  EXPECT_EQ(device.CustomProperty2, "");  // NULL
  EXPECT_EQ(device.CustomProperty3, "cp3");
  EXPECT_EQ(device.CustomProperty4, "cp4");
  EXPECT_EQ(device.CustomProperty5, "cp5");

  // The record is copied into the caller's texts: a shorter text replaces a longer one whole,
  // and a copy the caller kept of a text is left as it was.
  const ZRString kept = device.Name;
  ASSERT_TRUE(model->GetDevice(8, device));
  EXPECT_EQ(device.Name, "F8");
  EXPECT_EQ(kept, "Feeder 7");
  EXPECT_TRUE(device.Enabled);
  EXPECT_EQ(device.CustomProperty4, "");
  ASSERT_TRUE(model->GetDevice(7, device));
  EXPECT_EQ(device.Name, "Feeder 7");

  NOMSite site;
  // Sites are keyed by the ID of the port, which a device carries in PortID. The record joins the
  // port's columns with those of its gate.
  ASSERT_TRUE(model->GetSite(device.PortID, site));
  EXPECT_EQ(site.ID, 1);
  EXPECT_EQ(site.Name, "Port1");
  EXPECT_EQ(site.Address, "COM1");
  EXPECT_EQ(site.GateID, 1);
  EXPECT_EQ(site.GateName, "Gate1");
  EXPECT_EQ(site.GateAddress, "10.0.0.1");
  EXPECT_EQ(site.GateClassID, 8);
  EXPECT_EQ(site.EntityClassID, 5);
  EXPECT_EQ(site.ICMPTimeout, 3000);
  EXPECT_EQ(site.Baudrate, "19200");  // an integer column read as text
  EXPECT_EQ(site.MachineName, "HOST1");
  EXPECT_EQ(site.ByteTimeout, 6);
  EXPECT_EQ(site.PadByte, 1);
  EXPECT_EQ(site.NumPadByte, 3);
  EXPECT_EQ(site.TransmitDelay, 151);
  EXPECT_FALSE(site.UseAcknaks);
  EXPECT_EQ(site.ConnectAttempts, 11);
  EXPECT_TRUE(site.Enabled);
  EXPECT_EQ(site.DataServerID, 1);
  // All three intervals are stored, as 60, 70 and 80, but only the first two have their enabling
  // flag set. The third is therefore reported as -1 and not as 80.
  EXPECT_EQ(site.TimesyncIntervalLGC, 60);
  EXPECT_EQ(site.TimesyncIntervalMKA, 70);
  EXPECT_EQ(site.TimesyncIntervalVYR, -1);  // its time synchronisation is off
  EXPECT_EQ(site.ByteSize, 7);
  EXPECT_EQ(site.StopBits, 2.0);
  EXPECT_EQ(site.Parity, "EVEN");
  EXPECT_EQ(site.PortLastUpdate.ToBytes(), std::vector<uint8_t>{1});
  EXPECT_EQ(site.GateLastUpdate.ToBytes(), std::vector<uint8_t>{1});

  // The name expected below is that of the Machine row with the same ID as the data server.
  const auto& servers = NetworkObjectModelProbe::DataServers(*model).records;
  ASSERT_EQ(servers.count(1), 1u);
  EXPECT_EQ(servers.at(1).Name, "HOST1");
  EXPECT_TRUE(servers.at(1).Enabled);
}

// The defaults differ from the values that AddDevice and AddNetwork write, for example 128 against
// 129, 1800 against 1801 and "9600" against "19200". A default can therefore not be mistaken for a
// loaded value, here or in the test above.
TEST_F(NomTest, UnknownDeviceLeavesTheCallersRecordAtItsDefaults) {
  db.AddNetwork();
  db.AddDevice(1);
  auto model = MakeModel();
  model->Refresh(false);
  NOMDevice device;
  // Device 1 is loaded, so the lookup fails because the key is missing and not because the table
  // is empty.
  EXPECT_FALSE(model->GetDevice(2, device));
  const NOMDevice defaults;
  EXPECT_EQ(device.ID, 0);
  EXPECT_EQ(device.AttemptIncrement, defaults.AttemptIncrement);
  EXPECT_EQ(device.OfflineEventPriority, 128);
  EXPECT_EQ(device.ReceiveTimeout, 1800);
  EXPECT_EQ(device.OfflineTimeoutPeriod, 30000);
  EXPECT_EQ(device.EntityClassID, 1);
  EXPECT_TRUE(device.Enabled);
  EXPECT_FALSE(device.UsesFlashFile);
  EXPECT_TRUE(device.Name.IsEmpty());
  NOMSite site;
  EXPECT_FALSE(model->GetSite(2, site));
  EXPECT_EQ(site.Baudrate, "9600");
  EXPECT_EQ(site.Parity, "NONE");
  EXPECT_EQ(site.ICMPTimeout, 2000);
}

// The port's own Enabled stays 1, so the false answer can come only from its gate.
TEST_F(NomTest, ADisabledGateDisablesItsSite) {
  db.AddNetwork();
  db.Exec("UPDATE Gate SET Enabled = 0;");
  db.AddDevice(1);
  auto model = MakeModel();
  model->Refresh(false);
  NOMSite site;
  ASSERT_TRUE(model->GetSite(1, site));
  EXPECT_FALSE(site.Enabled);
}

TEST_F(NomTest, ExecuteQueryAnswersDetachedRowsAndRecoversFromBadSql) {
  db.AddNetwork();
  db.AddDevice(1);
  db.AddDevice(2);
  auto model = MakeModel();
  // The bad statement runs first, so the queries after it also show that the model can still be
  // used.
  EXPECT_EQ(FailureOf([&] { model->ExecuteQuery("SELECT Nope FROM Device"); }),
            "no such column: Nope");
  // The value in braces is bound to the question mark. Both devices are of device type 1, whose
  // translator has that DLL, hence two rows.
  Platform::Recordset rows = model->ExecuteQuery(
      "SELECT Device.ID, IFNULL(TreeFile,'') AS TreeFile FROM Device JOIN DeviceType ON "
      "Device.DeviceTypeID=DeviceType.ID JOIN Translator ON Translator.ID=DeviceType.TranslatorID "
      "AND UPPER(Translator.DLL)=? ORDER BY Device.ID",
      {Platform::Variant::Text("KT2610.DLL")});
  db.Hide();  // nothing of the database is needed any more
  ASSERT_EQ(rows.RecordCount(), 2u);
  // A new recordset stands on its first row; MoveNext is needed only for the second.
  EXPECT_EQ(rows.Field(size_t{0}).ToInt32(), 1);
  EXPECT_EQ(rows.Field("TreeFile").ToText(), "kt.xml");
  rows.MoveNext();
  EXPECT_EQ(rows.Field("ID").ToInt32(), 2);
  EXPECT_EQ(FailureOf([&] { model->ExecuteQuery("SELECT 1"); }), "unable to open database file");
  db.Unhide();
  EXPECT_EQ(model->ExecuteQuery("SELECT ID,Name,ProtocolID FROM Translator")
                .Field("ProtocolID")
                .ToInt16(),
            3);
}

// Eight threads ask for the model at once: one model is made and refreshed once; when that
// refresh fails, exactly the caller that ran it sees the failure.
TEST_F(NomTest, InstanceIsMadeAndRefreshedOnceConcurrently) {
  // Each pass has its own slot and so its own model; the second pass runs with the database file
  // moved away.
  for (const bool databaseThere : {true, false}) {
    SCOPED_TRACE(databaseThere);
    if (!databaseThere) db.Hide();
    std::atomic<int> made{0};
    NetworkObjectModel::Slot slot([&] {
      ++made;
      return MakeModel();
    });
    // The fake raises this count once for each round of reading the settings, so it shows how many
    // refreshes got that far. It is reset because the first pass has already raised it.
    settings.fetches = 0;
    std::atomic<int> failures{0};
    // Each thread writes only its own element, so no lock is needed. An element stays null when
    // that thread's Get threw.
    std::vector<NetworkObjectModel*> seen(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&, t] {
        try {
          seen[t] = &slot.Get();
        } catch (const ZRXmsg& e) {
          EXPECT_EQ(e.Message(), "unable to open database file");
          ++failures;
        }
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(made.load(), 1);
    EXPECT_EQ(settings.fetches.load(), 1);
    // Without the database one caller gets the exception, and the other seven still get the model.
    EXPECT_EQ(failures.load(), databaseThere ? 0 : 1);
    // In the second pass the file is still hidden here, so another refresh would throw out of this
    // call.
    NetworkObjectModel* model = &slot.Get();  // later callers: no refresh, no failure
    for (NetworkObjectModel* m : seen) EXPECT_TRUE(m == nullptr || m == model);
    EXPECT_EQ(settings.fetches.load(), 1);
    if (!databaseThere) db.Unhide();
  }
}

}  // namespace
