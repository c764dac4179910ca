// The records of the network object model: value copies of one row of each configuration
// table, with the defaults that a field keeps when its row does not set it.
#pragma once

#include <cstdint>

#include "platform/secure_text.h"
#include "platform/variant.h"
#include "tools/zrstring.h"

struct NOMDevice {
  int32_t ID = 0;
  int32_t DataServerID = 0;
  int32_t AttemptIncrement = 3;
  int32_t MaxAttemptsMultiple = 3;
  int32_t OnlineEventPriority = 0;
  int32_t OfflineEventPriority = 128;
  int32_t PortID = 0;  // the key of the device's site
  int32_t ReceiveTimeout = 1800;
  int32_t OfflineAttemptNum = 1;
  int32_t OfflineTimeoutPeriod = 30000;
  int32_t SecurityModules = 0;
  int32_t UnsolicitedTickPeriod_ms = 0;
  ZRString Address;
  bool Enabled = true;
  bool UsesFlashFile = false;
  ZRString Name;
  ZRString Type;
  ZRString MachineName;
  ZRString TranslatorName;
  int32_t EntityClassID = 1;
  ZRString CustomProperty1;
  ZRString CustomProperty2;
  ZRString CustomProperty3;
  ZRString CustomProperty4;
  ZRString CustomProperty5;
};

// A port with its gate, keyed by the port id.
struct NOMSite {
  int32_t ID = 0;
  int32_t GateID = 0;
  int32_t ICMPTimeout = 2000;
  int32_t ByteTimeout = 5;
  int32_t PadByte = 0;
  int32_t NumPadByte = 2;
  int32_t TransmitDelay = 150;
  int32_t ConnectAttempts = 10;
  int32_t DataServerID = 0;
  int32_t ByteSize = 8;
  int32_t TimesyncIntervalLGC = -1;  // -1: that time synchronisation is off
  int32_t TimesyncIntervalMKA = -1;
  int32_t TimesyncIntervalVYR = -1;
  double StopBits = 1.0;
  ZRString Name;
  ZRString Address;
  ZRString GateName;
  ZRString GateAddress;
  ZRString MachineName;
  ZRString Baudrate = "9600";
  ZRString Parity = "NONE";  // a site read from a row starts with an empty parity
  int32_t EntityClassID = 4;
  int32_t GateClassID = 7;
  bool UseAcknaks = true;
  bool Enabled = true;  // the port and its gate both enabled
  Platform::Variant PortLastUpdate;
  Platform::Variant GateLastUpdate;
};

struct NOMChannel {
  int32_t ID = 0;
  int32_t DataServerID = 0;
  ZRString Address;
  ZRString Constraints;
  ZRString ModemType;
  int32_t EntityClassID = 0;
  bool RtsCts = true;
  bool UseDTR = false;
  bool Enabled = false;
  int32_t MaxConnections = -1;
  Platform::Variant LastUpdate;
};

struct NOMDataServer {
  int32_t ID = 0;
  ZRString Name;  // the machine's name
  bool Enabled = false;
};

struct NOMSoftwareNode {
  int32_t ID = 0;
  int32_t NodeNumber = 0;  // ID plus the software-node id offset in force when it was read
  int32_t DataServerID = 0;
  ZRString Name;
  ZRString Type;
  ZRString MachineName;
};

// The stored credentials of one device's unattended operations 1 to 3; an operation without a
// row keeps empty texts. Passwords are held decoded, in buffers wiped when released.
struct NOMSecurity {
  struct Credential {
    ZRString ModuleNumber;
    Platform::SecureText Password;
  };
  int32_t DeviceID = 0;
  Credential Operations[3];
};

// Copies a record out of a table into the caller's record without writing to the table's own
// texts: the characters go into the caller's buffers (reused when they are large enough), so
// that look-ups on many threads do not pass the table's string counts between processors.
void CopyRecord(const NOMDevice& from, NOMDevice& to);
void CopyRecord(const NOMSite& from, NOMSite& to);
