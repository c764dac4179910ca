// The host's log console: one write operation taking a UTF-16 text.
#pragma once

#include <string>

#include "platform/com_error.h"
#include "platform/components.h"

namespace Platform {

inline constexpr const char* kHostLogConsoleProgId = "ZRLCorvel.CorvelWriteLogMsg";

class HostLogConsole : public Component {
 public:
  virtual HRESULT WriteLogMsg(const std::u16string& text) = 0;
};

// Registers the built-in default once. It writes each text as UTF-8 to the file that
// [HostLogConsole] File of the host settings names, or else to the process's standard error
// as it was when the default was first registered (the host may rebind its own later). A file
// that cannot be opened fails the creation.
void EnsureDefaultHostLogConsole();

}  // namespace Platform
