// Translation map files from outside: arbitrary bytes written to a file and read as a map, then
// prepared and indexed as a device would use it.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "tools/zrxmsg.h"
#include "xlvyr/files/map_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/map_file_fuzz_" + std::to_string(::getpid()) + ".xml";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  try {
    IRefPtr<TranslationMap> map = LoadTranslationMap(ZRString(path));
    map->Prepare(nullptr);
    (void)map->GetAddressIndex();
  } catch (const ZRXmsg&) {
  }
  return 0;
}
