// The text of the ZRXmsg that a call raises; empty when it raises none.
#pragma once

#include <functional>
#include <string>

#include "tools/zrxmsg.h"

inline std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const ZRXmsg& e) {
    return e.Message().Str();
  }
  return "";
}
