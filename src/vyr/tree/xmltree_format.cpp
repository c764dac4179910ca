#include "vyr/tree/xmltree_format.h"

#include <string>

#include "vyr/tree/classtables.h"
#include "vyr/tree/domhelpers.h"

namespace XmlTree {
namespace {

ZRString NameOfRow(uint32_t id, const NameIdRow* table, uint32_t rows) {
  ZRString name;
  CopyClassName(name, FindRowById(id, table, rows));
  return name;
}

bool IdOfName(std::string_view text, const NameIdRow* table, uint32_t rows, uint32_t& id) {
  // No name of the tables holds a zero byte.
  if (text.find('\0') != std::string_view::npos) return false;
  const std::string name(text);
  return FindIdByName(name.c_str(), table, rows, id) != nullptr;
}

}  // namespace

ZRString ClassValueText(uint32_t classId) {
  if (FindRowById(classId, ClassNameTable(), ClassNameRowCount()) == nullptr)
    // Signed, as the format's integers are, so that every reader of class numbers (the
    // allowed classes take them as signed) gets the id back.
    return ZRString(std::string_view(std::to_string(static_cast<int32_t>(classId))));
  return NameOfRow(classId, ClassNameTable(), ClassNameRowCount());
}

bool ClassNameToId(std::string_view text, uint32_t& classId) {
  return IdOfName(text, ClassNameTable(), ClassNameRowCount(), classId);
}

uint32_t ClassValueFromText(std::string_view text) {
  uint32_t id = 0;
  if (IdOfName(text, ClassNameTable(), ClassNameRowCount(), id)) return id;
  return ZRLDOMHelpers::DecimalTextToUInt(text);
}

bool ClassValueFromTextIfAny(std::string_view text, uint32_t& classId) {
  if (IdOfName(text, ClassNameTable(), ClassNameRowCount(), classId)) return true;
  if (text.find_first_of("0123456789") == std::string_view::npos) return false;
  classId = ZRLDOMHelpers::DecimalTextToUInt(text);
  return true;
}

ZRString MethodNameText(uint32_t methodId) {
  return NameOfRow(methodId, MethodNameTable(), MethodNameRowCount());
}

uint32_t MethodIdFromText(std::string_view text) {
  uint32_t id = 0;
  if (text.empty() || !IdOfName(text, MethodNameTable(), MethodNameRowCount(), id)) return 0;
  return id;
}

}  // namespace XmlTree
