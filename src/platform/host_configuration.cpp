/*
 * Looks up named integers in the [Configuration] section and registers that component once as the
 * built-in default.
 */
#include "platform/host_configuration.h"

#include <mutex>

#include "platform/codepage.h"
#include "platform/host_settings.h"

namespace Platform {

namespace {

class HostSettingsConfiguration : public HostConfigurationService {
 public:
  HRESULT GetNamedInteger(const std::u16string& name, int32_t, int32_t* value) override {
    if (value == nullptr) return kHrPointer;
    // One snapshot serves all three look-ups, so a reload in between cannot mix old and new
    // values.
    const auto settings = CurrentHostSettings();
    const std::string key = Utf16ToCp1252(name);
    if (!settings->Get("Configuration", key)) return kHrFail;
    // Two different fallbacks tell a value that is not a number from one that is.
    const int32_t a = settings->GetInt("Configuration", key, 0);
    const int32_t b = settings->GetInt("Configuration", key, 1);
    // The text "abc" gives 0 and 1 and fails; "1" gives 1 twice and passes. An empty value fails
    // too.
    if (a != b) return kHrFail;
    *value = a;
    return 0;
  }
};

}  // namespace

void EnsureDefaultHostConfiguration() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterBuiltinComponent(kHostConfigurationProgId,
                             [] { return std::make_shared<HostSettingsConfiguration>(); });
  });
}

}  // namespace Platform
