// The text form of typed values: the stream operator that prints a whole value, the field
// printer that composite values use for their members, and the named-block test.
//
// The text is also how the object tree stores a register's value and reads it back, so forms
// that would read back as another class or value are printed so that they round-trip:
//   - Float64Type: a whole number gets ".0" ("1.0"); 17 significant digits when 16 do not
//     give the same double back.
//   - Float32Type: as Float64Type, then the suffix "f" ("0.1000000014901161f").
//   - Float80Type: the stream's precision, or 17 digits when that loses the value, with ".0"
//     for a whole number, then the suffix "L".
//   - FixedPointType: the cast "(FixedPointType)" before its double ("(FixedPointType)1.5").
//   - Float32Array elements: 9 significant digits when the stream's precision loses the value.
//   - character arrays and the texts of a StringArrayType: '"' and '\' are escaped as \" and
//     \\; other characters are written as they are.
//   - ExtendedHandleType: "0x1f@site.device" when the name has the form of a node name;
//     otherwise the block "ExtendedHandleType { 0x1f }" (no name) or
//     "ExtendedHandleType { 0x1f "name" }" (a name, possibly empty). Handles and statements
//     print their numbers with the 0x prefix wherever they are printed.
//   - infinite and not-a-number values: a sign and "INF" or "NAN" ("+INF", "-NAN"), with the
//     suffix of their class as above ("+INFf", "-INFL").
//   - a string reads back whatever its escapes: the reader's limit counts its characters.
#pragma once

#include <ostream>
#include <string_view>

#include "vyr/typescpp/duqtype.h"

// A value whose structure name is neither "noname" nor "string" prints as a named block.
bool IsNamedStructure(const DUQType& value);

// Prints a member: nothing for null; else the indent, for a named value its structure name,
// the indent and "{ ", the value's printOn with the same indent, "u" after an UnsignedType,
// and for a named value the indent and "}".
void PrintField(const DUQType* value, std::ostream& os, std::string_view indent);

// Prints one complete value at the indent "\n\t", with the show-base flag added; the stream's
// flags are restored afterwards, also when printing throws.
std::ostream& operator<<(std::ostream& os, const DUQType& value);

// Writes text between double quotes, escaping '"' and '\'.
void DUQWriteQuoted(std::ostream& os, std::string_view text);
