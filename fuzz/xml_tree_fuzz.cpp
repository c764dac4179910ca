// Feeds arbitrary bytes to the XML layer and the tree reader. Whatever tree comes out is saved
// and read again: the saved document must parse, read without error and give the same objects
// (a security module's register loses its value, as it always does).
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "../tests/vyr/tree/tree_describe.h"
#include "platform/xml_dom.h"
#include "vyr/tree/xmltree_reader.h"
#include "vyr/tree/xmltree_writer.h"

namespace {

std::map<uint32_t, std::string> Comparable(const ObjList& tree) {
  auto all = tree_test::DescribeTree(tree);
  for (const ObjList::Entry& e : tree) {
    const auto* reg = dynamic_cast<const RegisterObj*>(e.object);
    if (reg != nullptr && reg->IsSecurityModuleRegister()) all.erase(e.handle);
  }
  return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1u << 20) return 0;
  Platform::XmlDocument doc;
  if (!doc.LoadXml(std::string_view(reinterpret_cast<const char*>(data), size))) return 0;
  ObjList tree;
  try {
    ReadXmlTree(doc.Root(), tree);
  } catch (const ZRXmsg&) {
    return 0;
  }
  ZRLDOMHelpers::Document saved = SaveTreeToXml(tree);
  if (!saved) __builtin_trap();
  Platform::XmlDocument again;
  if (!again.LoadXml(saved->ToXml())) __builtin_trap();
  ObjList back;
  try {
    ReadXmlTree(again.Root(), back);
  } catch (const ZRXmsg&) {
    __builtin_trap();
  }
  const auto before = Comparable(tree);
  const auto after = Comparable(back);
  if (before != after) {
    for (const auto& [handle, text] : before) {
      auto it = after.find(handle);
      if (it == after.end() || it->second != text)
        std::fprintf(stderr, "read:  %s\nagain: %s\n", text.c_str(),
                     it == after.end() ? "(none)" : it->second.c_str());
    }
    __builtin_trap();
  }
  return 0;
}
