// The host's system log: one operation per message.
#pragma once

#include <cstdint>
#include <string>

#include "platform/com_error.h"
#include "platform/components.h"

namespace Platform {

inline constexpr const char* kSystemLogServiceProgId = "ZRLSystemLog.SysLog";

class SystemLogService : public Component {
 public:
  virtual HRESULT LogMessage(int32_t severity, const std::u16string& source, int32_t number,
                             const std::u16string& text, const std::u16string& origin,
                             const std::u16string& extra) = 0;
};

// Registers the built-in default once: it appends one UTF-8 line per message, "severity TAB
// source TAB number TAB text TAB origin TAB extra", to the file that [SystemLog] File of the
// host settings names. Without a file the message goes nowhere and succeeds; when the file
// cannot be written, the message fails with the reason.
void EnsureDefaultSystemLogService();

}  // namespace Platform
