// The meter families the module serves: one entry a family, with the translator names it answers
// to and the maker of its device translator. A new family is its translator's file and one line
// in the table of the device translation layer.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/zrstring.h"
#include "xl/engine.h"

namespace XL {

// Builds the device translator of a device id; it gets the accepted translator name.
using DeviceTranslatorMaker = std::function<IRefPtr<Engine>(int32_t deviceId, const ZRString&)>;

struct MeterFamily {
  std::vector<std::string> names;  // translator names, compared exactly
  DeviceTranslatorMaker maker;
};

// The shipped table. The device translation layer above this one defines it, so that the
// framework names no class of that layer.
std::vector<MeterFamily> ShippedMeterFamilies();

// The family that answers to a translator name, or null. The table is read without a lock.
const MeterFamily* FindMeterFamily(const ZRString& name);

// Replaces the table and answers the one installed before (tests add a family this way).
std::vector<MeterFamily> InstallMeterFamilies(std::vector<MeterFamily> families);

}  // namespace XL
