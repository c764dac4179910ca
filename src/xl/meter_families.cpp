/*
 * Finds the meter family for a translator name by scanning one shared table in order, so the first
 * family listing the name wins; installing families swaps the whole table at once.
 */
#include "xl/meter_families.h"

#include "tools/read_mostly.h"

namespace XL {

namespace {

ReadMostly<std::vector<MeterFamily>>& Table() {
  static auto* table = new ReadMostly<std::vector<MeterFamily>>(ShippedMeterFamilies());
  return *table;
}

}  // namespace

const MeterFamily* FindMeterFamily(const ZRString& name) {
  for (const MeterFamily& family : *Table().Get()) {
    for (const std::string& n : family.names) {
      if (n == name.View()) return &family;
    }
  }
  return nullptr;
}

std::vector<MeterFamily> InstallMeterFamilies(std::vector<MeterFamily> families) {
  return *Table().Publish(std::move(families));
}

}  // namespace XL
