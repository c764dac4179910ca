/*
 * Frames typed values as text around what their printOn writes; whole values and members share one
 * named-block test, and both add the unsigned suffix here because the scalar printOn writes bare
 * digits.
 */
#include "vyr/typescpp/duqprint.h"

#include <ostream>

bool IsNamedStructure(const DUQType& value) {
  const std::string_view s = value.structureNameText();
  return s != "noname" && s != "string";
}

void PrintField(const DUQType* value, std::ostream& os, std::string_view indent) {
  if (!value) return;
  const bool named = IsNamedStructure(*value);
  os << indent;
  if (named) os << value->structureNameText() << indent << "{ ";
  value->printOn(os, indent);
  if (value->isKind(DUQKind::UnsignedType)) os << 'u';
  if (named) os << indent << '}';
}

std::ostream& operator<<(std::ostream& os, const DUQType& value) {
  std::ostream::sentry guard(os);
  if (!guard) return os;
  struct Restore {
    std::ostream& s;
    std::ios_base::fmtflags f;
    ~Restore() { s.flags(f); }
  } restore{os, os.flags()};
  // Matters only for hexadecimal or octal integers: 31 prints as 0x1f under hex but stays 31 in
  // decimal.
  os.setf(std::ios_base::showbase);
  const bool named = IsNamedStructure(value);
  os << "\n\t";
  if (named) os << value.structureNameText() << "\n\t{";
  value.printOn(os, "\n\t");
  if (value.isKind(DUQKind::UnsignedType)) os << 'u';
  if (named) os << "\n\t}";
  return os;
}

void DUQWriteQuoted(std::ostream& os, std::string_view text) {
  os << '"';
  for (char c : text) {
    // The backslash needs escaping too, otherwise a text ending in one would turn the closing
    // quote into an escaped character.
    if (c == '"' || c == '\\') os << '\\';
    os << c;
  }
  os << '"';
}
