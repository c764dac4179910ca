// The host's database settings component: here, the name of this node in the host's network.
#pragma once

#include <string>

#include "platform/com_error.h"
#include "platform/components.h"

namespace Platform {

inline constexpr const char* kDatabaseSettingsProgId = "ZRLDBSettings.DatabaseSettings";

class DatabaseSettingsService : public Component {
 public:
  virtual HRESULT GetNodeName(std::u16string& name) = 0;
};

// Registers the built-in default once: [DatabaseSettings] NodeName of the host settings, else
// the machine's host name.
void EnsureDefaultDatabaseSettings();

}  // namespace Platform
