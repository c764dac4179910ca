// The module's attach and detach: its diagnostic stream on the host's log console, the system
// log's local stream and failure handler, and its own file name.
#pragma once

#include "tools/zrstring.h"

namespace XL {

enum class DllReason { ProcessAttach, ProcessDetach, ThreadAttach, ThreadDetach };

// False when the attach failed; the module then refuses all work (ModuleUsable).
bool DllMainBody(DllReason reason);

// The module's file name without its directory, in upper case; empty before attach.
ZRString GetOwnDllName();

// False once an attach has failed.
bool ModuleUsable();

}  // namespace XL
