/*
 * Answers the database settings from the [DatabaseSettings] section of the host settings,
 * registered once as the built-in component. Each getter fetches the current settings anew, so an
 * object created earlier follows a reload or replacement.
 */
#include "platform/db_settings.h"

#include <unistd.h>

#include <mutex>

#include "platform/codepage.h"
#include "platform/host_settings.h"

namespace Platform {

namespace {

class HostDatabaseSettings : public DatabaseSettingsService {
 public:
  HRESULT GetNodeName(std::u16string& name) override {
    // A NodeName that is present but empty counts as configured and gives an empty name; the
    // machine is asked only when the key is absent.
    if (auto configured = CurrentHostSettings()->Get("DatabaseSettings", "NodeName")) {
      name = Cp1252ToUtf16(*configured);
      return 0;
    }
    char host[256] = {};
    // The last byte is kept out of the call and stays zero, so the name ends even when it fills
    // the buffer.
    if (::gethostname(host, sizeof host - 1) != 0) return kHrFail;
    name = Utf8ToUtf16(host);
    return 0;
  }
  HRESULT GetConnectionString(std::u16string& connection) override {
    connection =
        Cp1252ToUtf16(CurrentHostSettings()->GetString("DatabaseSettings", "ConnectionString", ""));
    return 0;
  }
  HRESULT GetConnectionTimeout(int32_t& seconds) override {
    seconds = CurrentHostSettings()->GetInt("DatabaseSettings", "ConnectionTimeout", 60);
    return 0;
  }
  HRESULT GetRefreshPeriod(int32_t& milliseconds) override {
    milliseconds = CurrentHostSettings()->GetInt("DatabaseSettings", "RefreshPeriod", 30000);
    return 0;
  }
  HRESULT GetSoftwareNodeIdOffset(int32_t& offset) override {
    offset = CurrentHostSettings()->GetInt("DatabaseSettings", "SoftwareNodeIdOffset", 6000);
    return 0;
  }
};

}  // namespace

void EnsureDefaultDatabaseSettings() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterBuiltinComponent(kDatabaseSettingsProgId,
                             [] { return std::make_shared<HostDatabaseSettings>(); });
  });
}

}  // namespace Platform
