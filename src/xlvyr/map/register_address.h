// A register address as its text gives it: optional unit prefix ("17:"), a classic address (a
// table digit and a register number), optional position ("p3").
#pragma once

#include <cstdint>

namespace XLVYR {

struct RegisterAddress {
  uint32_t unitId = 0;
  uint16_t table = 0;
  uint16_t zeroBasedRegister = 0;
  int32_t position = -1;  // -1: none
};

}  // namespace XLVYR
