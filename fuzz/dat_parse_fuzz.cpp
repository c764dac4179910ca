// Feeds arbitrary text to the .dat tree parser. Whatever tree it builds is written back as .dat
// text, which must parse again into a tree that writes the same text; and it is saved as an XML
// tree, which must read back into the same objects (a security module's register loses its
// value, as it always does).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <string_view>

#include "../tests/vyr/tree/tree_describe.h"
#include "platform/xml_dom.h"
#include "tools/zrxmsg.h"
#include "vyr/tree/dat_parser.h"
#include "vyr/tree/dat_text.h"
#include "vyr/tree/dat_writer.h"
#include "vyr/tree/xmltree_reader.h"
#include "vyr/tree/xmltree_writer.h"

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

// The XML tree format gives an empty text as none, so the two compare alike.
std::map<uint32_t, std::string> Comparable(const ObjList& tree) {
  auto all = tree_test::DescribeTree(tree);
  for (const ObjList::Entry& e : tree) {
    const auto* reg = dynamic_cast<const RegisterObj*>(e.object);
    if (reg != nullptr && reg->IsSecurityModuleRegister()) all.erase(e.handle);
  }
  for (auto& [handle, text] : all)
    for (size_t at = text.find("=\"\""); at != std::string::npos; at = text.find("=\"\"", at))
      text.replace(at, 3, "=none");
  return all;
}

void CompareWithXml(const ObjList& tree) {
  ZRLDOMHelpers::Document saved = SaveTreeToXml(tree);
  if (!saved) __builtin_trap();
  Platform::XmlDocument again;
  if (!again.LoadXml(saved->ToXml())) __builtin_trap();
  ObjList back;
  try {
    ReadXmlTree(again.Root(), back);
  } catch (const ZRXmsg& e) {
    std::fprintf(stderr, "the saved tree does not read: %s\n", e.Message().Data());
    __builtin_trap();
  }
  const auto before = Comparable(tree);
  const auto after = Comparable(back);
  if (before == after) return;
  for (const auto& [handle, text] : before) {
    auto it = after.find(handle);
    if (it == after.end() || it->second != text)
      std::fprintf(stderr, "read:  %s\nas XML: %s\n", text.c_str(),
                   it == after.end() ? "(none)" : it->second.c_str());
  }
  __builtin_trap();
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
  CompareWithXml(*tree);
  std::string written = WriteTree(*tree);
  if (written.empty()) return 0;
  std::ostringstream again;
  std::unique_ptr<ObjList> back = ParseDatTree(written, again);  // raises on a faulty writer
  if (back->Count() != tree->Count() || WriteTree(*back) != written) __builtin_trap();
  return 0;
}
