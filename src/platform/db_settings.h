// The host's database settings component: the name of this node in the host's network and the
// four values that the configuration database is reached with.
#pragma once

#include <cstdint>
#include <string>

#include "platform/com_error.h"
#include "platform/components.h"

namespace Platform {

inline constexpr const char* kDatabaseSettingsProgId = "ZRLDBSettings.DatabaseSettings";

class DatabaseSettingsService : public Component {
 public:
  virtual HRESULT GetNodeName(std::u16string& name) = 0;
  // A component that does not know a value answers E_NOTIMPL.
  virtual HRESULT GetConnectionString(std::u16string& connection) {
    (void)connection;
    return kHrNotImpl;
  }
  virtual HRESULT GetConnectionTimeout(int32_t& seconds) {
    (void)seconds;
    return kHrNotImpl;
  }
  virtual HRESULT GetRefreshPeriod(int32_t& milliseconds) {
    (void)milliseconds;
    return kHrNotImpl;
  }
  virtual HRESULT GetSoftwareNodeIdOffset(int32_t& offset) {
    (void)offset;
    return kHrNotImpl;
  }
};

// Registers the built-in default once, answering from the host settings' [DatabaseSettings]
// section: NodeName (else the machine's host name), ConnectionString (an SQLite file path or
// "file:" URI, Windows-1252; empty when absent), ConnectionTimeout in seconds (60),
// RefreshPeriod in milliseconds (30000; -1, all bits set, stops unforced refreshes) and
// SoftwareNodeIdOffset (6000).
void EnsureDefaultDatabaseSettings();

}  // namespace Platform
