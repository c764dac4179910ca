// Feeds arbitrary text to the value-text parser; whatever it builds is printed, duplicated and
// parsed again: the printed text must read back as a value equal to the first.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>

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
  // Equal as values. A value unequal to itself (one holding a not-a-number) is compared by its
  // print instead, once the text has been read back: a character prints as its code, which
  // reads back as a number of another class, equal as a value but printed differently.
  std::ostringstream reprinted;
  reprinted << *reread;
  bool same = true;
  std::string settled = printed.str();
  if (value->isEqual(*value)) {
    same = reread->isEqual(*value);
  } else {
    RegisteredMemoryBlob third(4096);
    DUQType* again3 = ParseValueText(&third, ZRString(std::string_view(reprinted.str())));
    std::ostringstream printed3;
    if (again3) printed3 << *again3;
    settled = reprinted.str();
    same = again3 != nullptr && printed3.str() == settled;
  }
  if (!same) {
    std::fprintf(stderr, "printed: %s\nread back: %s\n", settled.c_str(),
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
