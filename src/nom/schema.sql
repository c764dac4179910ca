-- The configuration database as the translator reads it: the tables and columns of its
-- queries. LastUpdate columns hold row versions (byte strings), so that a change of any row
-- moves the maximum that the change checks compare.
CREATE TABLE Machine (
  ID INTEGER PRIMARY KEY,
  Name TEXT,
  LastUpdate BLOB
);
CREATE TABLE DataServer (
  ID INTEGER PRIMARY KEY,
  Enabled INTEGER,
  LastUpdate BLOB
);
CREATE TABLE SoftwareNodeType (
  ID INTEGER PRIMARY KEY,
  Type TEXT
);
CREATE TABLE SoftwareNode (
  ID INTEGER PRIMARY KEY,
  Name TEXT,
  MachineID INTEGER,
  SoftwareNodeTypeID INTEGER,
  LastUpdate BLOB
);
CREATE TABLE Gate (
  ID INTEGER PRIMARY KEY,
  Name TEXT,
  Address TEXT,
  EntityClassID INTEGER,
  DataServerID INTEGER,
  ICMPTimeout INTEGER,
  Enabled INTEGER,
  LastUpdate BLOB
);
CREATE TABLE Port (
  ID INTEGER PRIMARY KEY,
  Name TEXT,
  Address TEXT,
  EntityClassID INTEGER,
  GateID INTEGER,
  ByteTimeout INTEGER,
  PadByte INTEGER,
  NumPadByte INTEGER,
  UseAcknaks INTEGER,
  Baudrate TEXT,
  Enabled INTEGER,
  ConnectAttempts INTEGER,
  TransmitDelay INTEGER,
  TimesyncLGCEnabled INTEGER,
  TimesyncMKAEnabled INTEGER,
  TimesyncVYREnabled INTEGER,
  TimesyncIntervalLGC INTEGER,
  TimesyncIntervalMKA INTEGER,
  TimesyncIntervalVYR INTEGER,
  ByteSize INTEGER,
  StopBits REAL,
  Parity TEXT,
  LastUpdate BLOB
);
CREATE TABLE ModemType (
  ID INTEGER PRIMARY KEY,
  Type TEXT
);
CREATE TABLE Channel (
  ID INTEGER PRIMARY KEY,
  Address TEXT,
  EntityClassID INTEGER,
  DataServerID INTEGER,
  ModemTypeID INTEGER,
  RtsCts INTEGER,
  UseDTR INTEGER,
  Constraints TEXT,
  Enabled INTEGER,
  MaxConnections INTEGER,
  LastUpdate BLOB
);
CREATE TABLE Translator (
  ID INTEGER PRIMARY KEY,
  Name TEXT,
  ProtocolID INTEGER,
  DLL TEXT
);
CREATE TABLE DeviceType (
  ID INTEGER PRIMARY KEY,
  Type TEXT,
  TranslatorID INTEGER,
  SecurityModules INTEGER,
  UsesFlashFile INTEGER,
  UnsolicitedTickPeriod_ms INTEGER,
  TreeFile TEXT,
  MapFile TEXT
);
CREATE TABLE Device (
  ID INTEGER PRIMARY KEY,
  Name TEXT,
  DeviceTypeID INTEGER,
  EntityClassID INTEGER,
  PortID INTEGER,
  Address TEXT,
  Enabled INTEGER,
  OnlineEventPriority INTEGER,
  OfflineEventPriority INTEGER,
  ReceiveTimeout INTEGER,
  MaxAttemptsMultiple INTEGER,
  AttemptIncrement INTEGER,
  OfflineAttemptNum INTEGER,
  OfflineTimeoutPeriod INTEGER,
  CustomProperty1 TEXT,
  CustomProperty2 TEXT,
  CustomProperty3 TEXT,
  CustomProperty4 TEXT,
  CustomProperty5 TEXT,
  LastUpdate BLOB
);
CREATE TABLE Security (
  ID INTEGER PRIMARY KEY,
  DeviceID INTEGER,
  UnattendedOperationID INTEGER,
  ModuleNumber TEXT,
  Password BLOB,
  LastUpdate BLOB
);
-- A device's rows are read in the order they were written.
CREATE INDEX SecurityByDevice ON Security (DeviceID);
