// Feeds arbitrary text to the .dat tree parser. Whatever tree it builds is written back as .dat
// text, which must parse again into a tree that writes the same text.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

#include "tools/zrxmsg.h"
#include "vyr/tree/dat_parser.h"
#include "vyr/tree/dat_text.h"
#include "vyr/tree/dat_writer.h"

namespace {

// The tree as .dat text; empty when an object refuses to be written.
std::string WriteTree(const ObjList& tree) {
  std::ostringstream out;
  out << "REVISION = 1005\n";
  DatWriter writer(out);
  try {
    for (const ObjList::Entry& e : tree)
      if (!writer.Written(e.handle)) writer.WriteDat(*e.object);
  } catch (const ZRXmsg&) {
    return "";
  }
  return out.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1u << 20) return 0;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::ostringstream diagnostics;
  std::unique_ptr<ObjList> tree;
  try {
    tree = ParseDatTree(text, diagnostics);
  } catch (const BadDataFile&) {
    return 0;
  } catch (const NotQuotable&) {
    return 0;
  }
  std::string written = WriteTree(*tree);
  if (written.empty()) return 0;
  std::ostringstream again;
  std::unique_ptr<ObjList> back = ParseDatTree(written, again);  // raises on a faulty writer
  if (back->Count() != tree->Count() || WriteTree(*back) != written) __builtin_trap();
  return 0;
}
