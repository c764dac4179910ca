// The host's configuration component: named settings of the host's installation.
#pragma once

#include <cstdint>
#include <string>

#include "platform/com_error.h"
#include "platform/components.h"

namespace Platform {

inline constexpr const char* kHostConfigurationProgId = "ZRLHostConfig.HostConfiguration";

class HostConfigurationService : public Component {
 public:
  // The integer setting of the name; flags are the host's look-up flags (0: the usual look-up).
  // A failure code leaves value as it was.
  virtual HRESULT GetNamedInteger(const std::u16string& name, int32_t flags, int32_t* value) = 0;
};

// Registers the built-in default once: the [Configuration] section of the host settings; a
// missing key or a value that is not a whole number answers kHrFail.
void EnsureDefaultHostConfiguration();

}  // namespace Platform
