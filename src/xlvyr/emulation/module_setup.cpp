/*
 * Shared helpers for module set-up: they build the texts of errors and module names, and read or
 * match setup registers found in the tree. A null register is an ordinary answer here (false or
 * -1), which leaves the caller to choose between a default and an error.
 */
#include "xlvyr/emulation/module_setup.h"

#include "tools/format.h"
#include "tools/memblob.h"
#include "tools/zrxmsg.h"
#include "vyr/tree/classtables.h"
#include "vyr/tree/registerobj.h"
#include "vyr/typescpp/duqscalar.h"

namespace XLVYR {

namespace {
constexpr uint64_t kSetupArenaBytes = 4096;
}

void ThrowModuleConfigError(const ZRString& text, uint32_t moduleHandle) {
  ZRString message(text);
  message.Append(" handle ");
  message.Append(ULongToString(moduleHandle));
  message.Append(".");
  throw ZRXmsg(message);
}

ZRString NameModule(uint32_t handle, const VYRObj* object) {
  ZRString text("Module handle ");
  text.Append(ULongToString(handle));
  if (object == nullptr) return text;
  text.Append(" (class ");
  text.Append(ULongToString(object->ClassId()));
  ZRString className;
  // If the look-up leaves the name empty, the text ends after the number: "Module handle 30 (class
  // 502)".
  CopyClassName(className, FindRowById(object->ClassId(), ClassNameTable(), ClassNameRowCount()));
  if (!className.IsEmpty()) {
    text.Append(", ");
    text.Append(className);
  }
  text.Append(")");
  return text;
}

ZRString Numbered(const char* prefix, uint32_t number, const char* suffix) {
  ZRString text(prefix);
  text.Append(ULongToString(number));
  text.Append(suffix);
  return text;
}

// On false, value is left as it was, so a caller can preset its default.
bool ReadIntegerSetup(const RegisterObj* reg, int32_t& value) {
  if (reg == nullptr) return false;
  // The value read may live in this arena, which ends with the function, so only the plain integer
  // is handed out.
  RegisteredMemoryBlob arena(kSetupArenaBytes);
  const DUQType* read = reg->GetValue(&arena);
  if (!DUQIsA<NumericType>(read)) return false;
  value = static_cast<const NumericType*>(read)->asSigned();
  return true;
}

int32_t MatchValueText(const RegisterObj* reg, std::initializer_list<const char*> names) {
  if (reg == nullptr || reg->ValueText() == nullptr) return -1;
  int32_t index = 0;
  // The first match wins, so a name contained in a longer one must come after it. With "Trigger on
  // Sync" before "No Trig on Sync", the text "No Trig on Sync" does not contain the first and
  // gives 1.
  for (const char* name : names) {
    if (reg->ValueText()->Contains(name)) return index;
    ++index;
  }
  return -2;
}

bool HasClass(const RegisterObj* reg, std::initializer_list<uint32_t> classes) {
  if (reg == nullptr) return false;
  for (uint32_t c : classes) {
    if (reg->ClassId() == c) return true;
  }
  return false;
}

}  // namespace XLVYR
