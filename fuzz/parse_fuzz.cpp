// Feeds arbitrary text to the value-text parser; whatever it builds is printed, duplicated and
// parsed again: the printed text must read back as a value equal to the first.
#include <cstddef>
#include <cstdint>
#include <cstdio>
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
  DUQType* reread = ParseValueText(&again, ZRString(std::string_view(printed.str())));
  if (reread == nullptr) {
    std::fprintf(stderr, "printed text does not read back: %s\n", printed.str().c_str());
    __builtin_trap();
  }
  // Equal as values (a value unequal to itself, a not-a-number, is compared by its print).
  std::ostringstream reprinted;
  reprinted << *reread;
  const bool same =
      value->isEqual(*value) ? reread->isEqual(*value) : reprinted.str() == printed.str();
  if (!same) {
    std::fprintf(stderr, "printed: %s\nread back: %s\n", printed.str().c_str(),
                 reprinted.str().c_str());
    __builtin_trap();
  }
  try {
    DUQType* copy = value->duplicate(&again);
    if (!copy->isEqual(*value) && copy->isEqual(*copy)) __builtin_trap();
  } catch (const ZRXmsg&) {
    // Statements refuse to be duplicated.
  }
  return 0;
}
