// The process's debugger output: where trace lines go. On this platform it is the file named
// by [Debug] OutputFile in the host settings; without one (no debugger listening) the text is
// dropped. Each call is one write, so lines of different threads stay whole.
#pragma once

#include <string_view>

namespace Platform {

void OutputDebugString(std::string_view text);

}  // namespace Platform
