// The change checks and the loaders of the model's tables. Each loader runs its table's check
// and reloads when the check reports a change or its caller forces it; the new table is built
// completely and published with the stamps of its check, so that a load that fails leaves both
// the old table and the old stamps, and the change is seen again at the next refresh.
#include <string.h>

#include "nom/nom.h"
#include "platform/codepage.h"
#include "platform/password_decoder.h"
#include "tools/zrxmsg.h"

namespace {

using Platform::Recordset;
using Platform::Variant;

// Int and Bool convert the field without a NULL test of their own; where a NULL is to leave the
// record's default, the row reader tests for it first.
int32_t Int(const Recordset& rs, const char* column) {
  return rs.Field(column).ToInt32();
}

bool Bool(const Recordset& rs, const char* column) {
  return rs.Field(column).ToBool();
}

// Database text comes as UTF-8 and is held in the records in code page 1252.
ZRString Text(const Variant& v) {
  return ZRString(std::string_view(Platform::Utf8ToCp1252(v.ToText())));
}

ZRString Text(const Recordset& rs, const char* column) {
  return Text(rs.Field(column));
}

// Columns that keep the record's default when they are NULL.
void TextOrKeep(const Recordset& rs, const char* column, ZRString& field) {
  const Variant& v = rs.Field(column);
  if (!v.IsNull()) field = Text(v);
}

// Reloads the table when forced or changed: reads every row into a new table and publishes it
// with the check's stamps. Anything that fails leaves the old table and stamps in place.
template <class Record, class Query, class ReadRow>
bool Reload(NOMTableSlot<Record>& slot, NOMCheck check, bool forced, Query query, ReadRow readRow) {
  // The check has run by now even for a forced load, because its row count and stamps are needed
  // for the new table.
  if (!forced && !check.changed) return false;
  auto table = std::make_shared<NOMMap<Record>>(check.rows);
  // These rows are read after the check took its stamps. A row changed in between is published
  // under the older stamps, so the next check sees a difference and loads again; with stamps read
  // after the rows, such a change could be missed.
  for (Recordset rs = query(); !rs.IsEOF(); rs.MoveNext()) {
    Record record = readRow(rs);
    // Taken before the move, so the key does not refer into a record that is being moved from. If
    // an id comes twice, the later row wins.
    const int32_t id = record.ID;
    table->records.insert_or_assign(id, std::move(record));
  }
  // Reached only when each row has been read, so readers of the slot do not meet a half-filled
  // table.
  slot.Publish(std::move(table), std::move(check.stamps));
  return true;
}

}  // namespace

// Runs one check statement, whose first column is a row count and whose next stampCount columns
// are the highest row versions, and compares them with what the published table was loaded from.
// The count is needed beside the stamps because deleting an old row may leave the maximum as it
// was: 12 rows become 11 under the same stamp, and only the count shows it.
NOMCheck NetworkObjectModel::RunCheck(const char* sql, size_t stampCount, uint32_t referenceCount,
                                      const NOMStamps& stored) {
  NOMCheck check;
  const Recordset rs = Run(sql);
  if (!rs.IsEOF()) {
    check.rows = rs.Field(size_t{0}).ToInt32();
    // Column 0 is the count, so stamp k is in column k + 1; the statement must list its MAX
    // columns in the order in which the stamps are stored.
    for (size_t k = 0; k < stampCount; ++k) check.stamps[k] = rs.Field(k + 1);
  }
  // Until a first refresh has completed, each table counts as changed, even an empty one whose
  // count of 0 already matches.
  check.changed = LastRefreshTime() < 0.0 || static_cast<uint32_t>(check.rows) != referenceCount;
  // SameStamp finds stamps equal only when they are empty, NULL or byte arrays, so a version
  // column of another type would make the table reload at each refresh.
  for (size_t k = 0; k < stampCount; ++k)
    if (!SameStamp(check.stamps[k], stored[k])) check.changed = true;
  return check;
}

// Machine is watched as well because the record holds the machine's name: renaming a machine
// changes no DataServer row.
NOMCheck NetworkObjectModel::DataServersChanged() {
  return RunCheck(
      "SELECT COUNT(*), MAX(DataServer.LastUpdate), MAX(Machine.LastUpdate) FROM DataServer "
      "JOIN Machine ON DataServer.ID = Machine.ID",
      2, static_cast<uint32_t>(mDataServers.Current().records.size()), mDataServers.Stamps());
}

// A site record merges a port with its gate, so a change in either table counts. A renamed machine
// is not seen here; it arrives as the forced argument of LoadSites, from the result of
// LoadDataServers.
NOMCheck NetworkObjectModel::SitesChanged() {
  return RunCheck(
      "SELECT COUNT(*),MAX(Gate.LastUpdate),MAX(Port.LastUpdate) FROM Gate JOIN Port ON "
      "Gate.ID = Port.GateID",
      2, static_cast<uint32_t>(mSites.Current().records.size()), mSites.Stamps());
}

NOMCheck NetworkObjectModel::ChannelsChanged() {
  return RunCheck("SELECT COUNT(*), MAX(Channel.LastUpdate) FROM Channel", 1,
                  static_cast<uint32_t>(mChannels.Current().records.size()), mChannels.Stamps());
}

// Watches the Device table alone. Changes to ports, gates and machines, whose values the device
// records also carry, reach LoadDevices through its forced argument.
NOMCheck NetworkObjectModel::DevicesChanged() {
  return RunCheck("SELECT COUNT(*), MAX(Device.LastUpdate) FROM Device", 1,
                  static_cast<uint32_t>(mDevices.Current().records.size()), mDevices.Stamps());
}

// Node records carry the machine's name, so the newest Machine row is compared along with the
// newest SoftwareNode row.
NOMCheck NetworkObjectModel::SoftwareNodesChanged() {
  return RunCheck(
      "SELECT COUNT(*), MAX(SoftwareNode.LastUpdate), MAX(Machine.LastUpdate) FROM SoftwareNode "
      "JOIN Machine ON SoftwareNode.MachineID = Machine.ID",
      2, static_cast<uint32_t>(mSoftwareNodes.Current().records.size()), mSoftwareNodes.Stamps());
}

// Compares with rowCount and not with the number of records, since a device's rows are folded into
// one record: three rows for one device give one record but a count of 3.
NOMCheck NetworkObjectModel::SecurityChanged() {
  return RunCheck("SELECT COUNT(*), MAX(Security.LastUpdate) FROM Security", 1,
                  mSecurity.Current().rowCount, mSecurity.Stamps());
}

// Runs first in a refresh and is never forced, as no other table feeds it. Its result forces the
// reload of sites, channels, devices and software nodes.
bool NetworkObjectModel::LoadDataServers() {
  return Reload(
      mDataServers, DataServersChanged(), false,
      [this] {
        return Run(
            "SELECT DataServer.ID, DataServer.Enabled, Machine.Name FROM DataServer INNER JOIN "
            "Machine ON DataServer.ID=Machine.ID");
      },
      [](const Recordset& rs) {
        NOMDataServer r;
        r.ID = Int(rs, "ID");
        r.Name = Text(rs, "Name");
        r.Enabled = Bool(rs, "Enabled");
        return r;
      });
}

// The result is passed on to LoadDevices, so a reload of the sites brings the devices up to date
// too.
bool NetworkObjectModel::LoadSites(bool forced) {
  return Reload(
      mSites, SitesChanged(), forced,
      [this] {
        // The inner joins leave out a port whose gate, data server or machine row does not exist.
        // ID is the port's id, which is the key GetSite looks up.
        return Run(
            "SELECT Port.ID, Port.Name, Port.Address, Port.EntityClassID,Port.ByteTimeout, "
            "Port.PadByte, Port.NumPadByte,Port.UseAcknaks,Port.Baudrate,Port.Enabled AS "
            "PortEnabled, Gate.Enabled AS GateEnabled, Port.ConnectAttempts, Port.TransmitDelay, "
            "Port.TimesyncLGCEnabled,Port.TimesyncMKAEnabled, Port.TimesyncVYREnabled, "
            "Port.TimesyncIntervalLGC, Port.TimesyncIntervalMKA, Port.TimesyncIntervalVYR, "
            "Port.ByteSize, Port.StopBits, Port.Parity, Gate.ID AS GateID, Gate.EntityClassID AS "
            "GateClassID, Gate.Name AS GateName, Gate.Address AS GateAddress, Port.LastUpdate AS "
            "PortLastUpdate, Gate.LastUpdate AS GateLastUpdate, Gate.ICMPTimeout, "
            "Gate.DataServerID, Machine.Name AS MachineName FROM Port INNER JOIN Gate ON "
            "Port.GateID = Gate.ID INNER JOIN DataServer ON Gate.DataServerID = DataServer.ID "
            "INNER JOIN Machine ON DataServer.ID = Machine.ID");
      },
      [](const Recordset& rs) {
        NOMSite r;
        // Set before the columns are read, so that a NULL Parity leaves this value and not the
        // record's own default.
        r.Parity = "";
        r.ID = Int(rs, "ID");
        r.Name = Text(rs, "Name");
        TextOrKeep(rs, "Address", r.Address);
        r.EntityClassID = Int(rs, "EntityClassID");
        r.GateID = Int(rs, "GateID");
        r.GateName = Text(rs, "GateName");
        TextOrKeep(rs, "GateAddress", r.GateAddress);
        r.GateClassID = Int(rs, "GateClassID");
        if (const Variant& v = rs.Field("ICMPTimeout"); !v.IsNull()) r.ICMPTimeout = v.ToInt32();
        TextOrKeep(rs, "Baudrate", r.Baudrate);
        r.MachineName = Text(rs, "MachineName");
        r.ByteTimeout = Int(rs, "ByteTimeout");
        r.PadByte = Int(rs, "PadByte");
        r.NumPadByte = Int(rs, "NumPadByte");
        r.TransmitDelay = Int(rs, "TransmitDelay");
        r.UseAcknaks = Bool(rs, "UseAcknaks");
        r.ConnectAttempts = Int(rs, "ConnectAttempts");
        const bool portEnabled = Bool(rs, "PortEnabled");
        // A port is usable only through its gate, so an enabled port on a disabled gate is held as
        // disabled. The query gives the two Enabled columns aliases to tell them apart.
        r.Enabled = portEnabled && Bool(rs, "GateEnabled");
        r.PortLastUpdate = rs.Field("PortLastUpdate");
        r.GateLastUpdate = rs.Field("GateLastUpdate");
        r.DataServerID = Int(rs, "DataServerID");
        // A switched-off time sync is held as -1, whatever interval the database stores: an
        // interval of 60 gives 60 when enabled and -1 when not. The two intervals below follow the
        // same rule.
        r.TimesyncIntervalLGC =
            Bool(rs, "TimesyncLGCEnabled") ? Int(rs, "TimesyncIntervalLGC") : -1;
        r.TimesyncIntervalMKA =
            Bool(rs, "TimesyncMKAEnabled") ? Int(rs, "TimesyncIntervalMKA") : -1;
        r.TimesyncIntervalVYR =
            Bool(rs, "TimesyncVYREnabled") ? Int(rs, "TimesyncIntervalVYR") : -1;
        r.ByteSize = Int(rs, "ByteSize");
        // Serial lines can use 1.5 stop bits, which an integer would lose.
        r.StopBits = rs.Field("StopBits").ToDouble();
        TextOrKeep(rs, "Parity", r.Parity);
        return r;
      });
}

bool NetworkObjectModel::LoadChannels(bool forced) {
  return Reload(
      mChannels, ChannelsChanged(), forced,
      [this] {
        // The outer join keeps a channel that has no modem type. Its ModemType is then NULL, and
        // the record keeps its default; an inner join would drop the channel.
        return Run(
            "SELECT Channel.ID, Channel.Address, Channel.EntityClassID, Channel.DataServerID, "
            "ModemType.Type AS ModemType, Channel.RtsCts, Channel.UseDTR, Channel.Constraints, "
            "Channel.Enabled, Channel.MaxConnections, Channel.LastUpdate FROM Channel LEFT OUTER "
            "JOIN ModemType ON ModemType.ID = Channel.ModemTypeID");
      },
      [](const Recordset& rs) {
        NOMChannel r;
        r.ID = Int(rs, "ID");
        TextOrKeep(rs, "Address", r.Address);
        r.EntityClassID = Int(rs, "EntityClassID");
        r.DataServerID = Int(rs, "DataServerID");
        TextOrKeep(rs, "ModemType", r.ModemType);
        // A NULL here means no setting was stored, so the record's default stays; reading it
        // straight through Bool would not make that difference.
        if (const Variant& v = rs.Field("RtsCts"); !v.IsNull()) r.RtsCts = v.ToBool();
        if (const Variant& v = rs.Field("UseDTR"); !v.IsNull()) r.UseDTR = v.ToBool();
        TextOrKeep(rs, "Constraints", r.Constraints);
        r.Enabled = Bool(rs, "Enabled");
        if (const Variant& v = rs.Field("MaxConnections"); !v.IsNull())
          r.MaxConnections = v.ToInt32();
        r.LastUpdate = rs.Field("LastUpdate");
        return r;
      });
}

bool NetworkObjectModel::LoadDevices(bool forced) {
  // Forced when data servers or sites were reloaded, because each device record copies the data
  // server id and machine name it reaches through its port and gate.
  return Reload(
      mDevices, DevicesChanged(), forced,
      [this] {
        // All joins are inner, so a device needs its type, translator, port, gate, data server and
        // machine to appear in the table; if one is absent, the device gets no record.
        return Run(
            "SELECT Device.ID, Device.Name, DeviceType.Type, Device.EntityClassID, "
            "Gate.DataServerID, Machine.Name AS MachineName, Device.PortID, Device.Address, "
            "Device.Enabled, Device.OnlineEventPriority, Device.ReceiveTimeout, Translator.Name AS "
            "TranslatorName, Device.OfflineEventPriority, Device.MaxAttemptsMultiple, "
            "Device.AttemptIncrement, Device.OfflineAttemptNum, Device.OfflineTimeoutPeriod, "
            "Device.CustomProperty1, Device.CustomProperty2, Device.CustomProperty3, "
            "Device.CustomProperty4, Device.CustomProperty5, DeviceType.SecurityModules, "
            "DeviceType.UsesFlashFile, DeviceType.UnsolicitedTickPeriod_ms FROM Device INNER JOIN "
            "(DeviceType JOIN Translator ON DeviceType.TranslatorID = Translator.ID) ON "
            "Device.DeviceTypeID = DeviceType.ID INNER JOIN Port ON Device.PortID = Port.ID INNER "
            "JOIN Gate ON Gate.ID=Port.GateID INNER JOIN DataServer ON "
            "DataServer.ID=Gate.DataServerID INNER JOIN Machine ON Machine.ID = DataServer.ID");
      },
      [](const Recordset& rs) {
        NOMDevice r;
        r.ID = Int(rs, "ID");
        r.Name = Text(rs, "Name");
        r.Type = Text(rs, "Type");
        r.DataServerID = Int(rs, "DataServerID");
        r.MachineName = Text(rs, "MachineName");
        r.PortID = Int(rs, "PortID");
        TextOrKeep(rs, "Address", r.Address);
        r.OnlineEventPriority = Int(rs, "OnlineEventPriority");
        r.OfflineEventPriority = Int(rs, "OfflineEventPriority");
        r.AttemptIncrement = Int(rs, "AttemptIncrement");
        r.MaxAttemptsMultiple = Int(rs, "MaxAttemptsMultiple");
        r.EntityClassID = Int(rs, "EntityClassID");
        r.ReceiveTimeout = Int(rs, "ReceiveTimeout");
        // The device's own switch alone. Unlike a site's Enabled, it does not take in the state of
        // the port or the gate.
        r.Enabled = Bool(rs, "Enabled");
        r.TranslatorName = Text(rs, "TranslatorName");
        r.OfflineAttemptNum = Int(rs, "OfflineAttemptNum");
        r.OfflineTimeoutPeriod = Int(rs, "OfflineTimeoutPeriod");
        r.SecurityModules = Int(rs, "SecurityModules");
        r.UsesFlashFile = Bool(rs, "UsesFlashFile");
        r.UnsolicitedTickPeriod_ms = Int(rs, "UnsolicitedTickPeriod_ms");
        TextOrKeep(rs, "CustomProperty1", r.CustomProperty1);
        TextOrKeep(rs, "CustomProperty2", r.CustomProperty2);
        TextOrKeep(rs, "CustomProperty3", r.CustomProperty3);
        TextOrKeep(rs, "CustomProperty4", r.CustomProperty4);
        TextOrKeep(rs, "CustomProperty5", r.CustomProperty5);
        return r;
      });
}

bool NetworkObjectModel::LoadSoftwareNodes(bool forced) {
  // Copied into a local so that the row reader can capture it by value; all rows of one load then
  // use the same offset.
  const int32_t offset = mSoftwareNodeIdOffset;
  return Reload(
      mSoftwareNodes, SoftwareNodesChanged(), forced,
      [this] {
        return Run(
            "SELECT SoftwareNode.ID, SoftwareNode.Name, SoftwareNodeType.Type, DataServer.ID As "
            "DataServerID, Machine.Name As MachineName FROM DataServer INNER JOIN Machine ON "
            "DataServer.ID = Machine.ID INNER JOIN SoftwareNode ON Machine.ID = "
            "SoftwareNode.MachineID INNER JOIN SoftwareNodeType ON "
            "SoftwareNode.SoftwareNodeTypeID = SoftwareNodeType.ID");
      },
      [offset](const Recordset& rs) {
        NOMSoftwareNode r;
        // The table is keyed by this id and not by the node number: with an offset of 6000, ID 12
        // gets node number 6012 and is still found under 12.
        r.ID = Int(rs, "ID");
        // Node numbers wrap as the host's 32-bit sums do.
        r.NodeNumber =
            static_cast<int32_t>(static_cast<uint32_t>(r.ID) + static_cast<uint32_t>(offset));
        r.Name = Text(rs, "Name");
        r.Type = Text(rs, "Type");
        r.DataServerID = Int(rs, "DataServerID");
        r.MachineName = Text(rs, "MachineName");
        return r;
      });
}

// Keeps to Reload's order of check, build and publish, but cannot use Reload itself: several rows
// make one record here, and each password has to pass through the decoder first.
bool NetworkObjectModel::LoadSecurity() {
  NOMCheck check = SecurityChanged();  // its COM error goes to the refresh as it stands
  if (!check.changed) return false;
  try {
    auto table = std::make_shared<NOMMap<NOMSecurity>>(check.rows);
    Recordset rs =
        Run("SELECT DeviceID, UnattendedOperationID, ModuleNumber, Password FROM Security ORDER "
            "BY DeviceID");
    // With a decoder that passes them through, the stored passwords are the usable ones.
    struct WipeOnExit {
      // Held by reference and declared after the recordset, so the destructor runs while the rows
      // still exist. The password column is thus wiped on each way out of the block, a thrown
      // exception included.
      Recordset& rs;
      size_t column;
      ~WipeOnExit() { rs.WipeColumn(column); }
    } wipe{rs, rs.ColumnIndex("Password")};
    std::shared_ptr<Platform::PasswordDecoder> decoder;
    // An empty table needs no decoder, so a component that cannot be created does no harm then.
    // The loop below does not run in that case and never touches the null pointer.
    if (!rs.IsEOF()) {
      Platform::EnsureDefaultPasswordDecoder();
      decoder =
          Platform::CreateComponentAs<Platform::PasswordDecoder>(Platform::kPasswordDecoderProgId);
    }
    // A device's rows are adjacent (ORDER BY); they gather into one record.
    NOMSecurity record;
    // Tells whether record holds a device not yet stored. Without it the first row would store the
    // blank starting record, unless its device id happened to match.
    bool open = false;
    uint32_t rows = 0;
    for (; !rs.IsEOF(); rs.MoveNext()) {
      const int32_t deviceId = Int(rs, "DeviceID");
      const int32_t operation = Int(rs, "UnattendedOperationID");
      const ZRString moduleNumber = Text(rs, "ModuleNumber");
      // Made anew for each row, so a decoded password that is not moved into a record goes away at
      // the end of its own pass.
      Platform::SecureText password;
      const Platform::HRESULT hr =
          decoder->Decode(mDecoderIdentifier, moduleNumber.View(), rs.Field(wipe.column), password);
      // One password that cannot be decoded gives up the whole load: the old table and stamps
      // stay, and the next refresh finds the change again.
      if (Platform::Failed(hr)) throw Platform::ComError(hr);
      // A new device id closes the record before it. For the ids 4, 4, 7 the first two rows fill
      // one record, the third stores it and starts the next. Rows out of order would split a
      // device, and its later part would replace the earlier one.
      if (open && record.DeviceID != deviceId) {
        table->records.insert_or_assign(record.DeviceID, std::move(record));
        // Starts from defaults, so that an operation the next device has no row for does not show
        // values of the device before.
        record = NOMSecurity();
      }
      open = true;
      record.DeviceID = deviceId;
      // Operations 1 to 3 go to elements 0 to 2. A row with another number fills nothing, though
      // its device still gets a record; without the test it would write outside these three
      // elements.
      if (operation >= 1 && operation <= 3) {
        record.Operations[operation - 1].ModuleNumber = moduleNumber;
        record.Operations[operation - 1].Password = std::move(password);
      }
      // Counts skipped rows too, because the check's COUNT(*) includes them; leaving them out
      // would make the table look changed at each refresh.
      ++rows;
    }
    // The last device has no following row to close its record, so it is stored here; with no rows
    // at all there is nothing to store.
    if (open) table->records.insert_or_assign(record.DeviceID, std::move(record));
    table->rowCount = rows;
    mSecurity.Publish(std::move(table), std::move(check.stamps));
    return true;
  } catch (const Platform::ComError& e) {
    // The change of type decides what Refresh does. A ZRXmsg is kept to this table and the refresh
    // goes on to succeed, whereas a ComError would be taken as a failure of the database as a
    // whole.
    throw ZRXmsg("An error occurred updating the NOM Security map. Reason: " + ComErrorText(e));
  } catch (...) {
    throw ZRXmsg(
        "An error occurred updating the NOM Security map. Reason: An unknown exception has "
        "occurred");
  }
}
