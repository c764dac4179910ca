// Feeds arbitrary text to the value-text parser; whatever it builds is printed, duplicated and
// parsed again, so that every value the parser can make also goes through the printer.
#include <cstddef>
#include <cstdint>
#include <sstream>

#include "tools/memblob.h"
#include "tools/zrstring.h"
#include "vyr/typescpp/duqparse.h"
#include "vyr/typescpp/duqtypes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1u << 20) return 0;
  RegisteredMemoryBlob blob(4096);
  ZRString report;
  ZRString text = ZRString::FromBytes(static_cast<uint32_t>(size), data);
  DUQType* value = ParseValueText(&blob, text, &report);
  if (value == nullptr) return 0;
  std::ostringstream printed;
  printed << *value;
  RegisteredMemoryBlob again(4096);
  ParseValueText(&again, ZRString(std::string_view(printed.str())));
  try {
    DUQType* copy = value->duplicate(&again);
    if (!copy->isEqual(*value) && copy->isEqual(*copy)) __builtin_trap();
  } catch (const ZRXmsg&) {
    // Statements refuse to be duplicated.
  }
  return 0;
}
