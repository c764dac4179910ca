// Scaling between raw register values and object values: a range scaling (Modbus range onto
// object range, clamped) and a multiplier scaling ((v - offset) * multiplier / scale). Each
// constant comes from its register when the entry names one, else from the entry itself.
#pragma once

#include <cstdint>
#include <functional>

#include "xlvyr/map/translation_info.h"

namespace XLVYR {

// The value of a constant's register (a handle that is not 0); raises MappedVYRException when
// the register holds nothing usable.
using ReferenceReader = std::function<double(uint32_t handle)>;

// Raw register value -> object value. Raises MappedVYRException code 3 for a zero divisor and
// for equal range ends.
double ScaleForRead(const TranslationInfo& entry, double raw, const ReferenceReader& reference);
// Object value -> raw register value, the inverse order. Raises MappedVYRException code 3 for
// a zero multiplier and for equal range ends.
double ScaleForWrite(const TranslationInfo& entry, double value, const ReferenceReader& reference);

// True when the entry has any scaling constant set: a string register then shows its scaled
// number instead of the raw register text.
bool HasScalingConstants(const TranslationInfo& entry);

}  // namespace XLVYR
