// What the XML tree format shares between its writer, its reader and the tree loader: the tree
// element, its namespaces, and the texts of class values and method names.
#pragma once

#include <cstdint>
#include <string_view>

#include "tools/zrstring.h"

namespace XmlTree {

inline constexpr const char* kTreeElement = "XMLVYRTree";
// The tree element's namespace: object elements, or one whole .dat text.
inline constexpr const char* kObjectsNamespace = "x-schemas:x-zrlsystem:/schemas/vyrobjs.0.4.xml";
inline constexpr const char* kDatTextNamespace = "x-schemas:x-zrlsystem:/schemas/vyrobjs.0.0.xml";
// The namespace of every name below the tree element, always with the prefix "t".
inline constexpr const char* kItemNamespace = "x-schemas:x-zrlsystem:/schemas/tree-vyrobjs.0.4.xml";

// A class value: the name of the class-name table's first row with the id, else the id in
// signed decimal (as an integer); read back as the id of the first row with that exact name, else
// as a decimal number.
ZRString ClassValueText(uint32_t classId);
// The id of the first row with exactly that name; false when no row has it.
bool ClassNameToId(std::string_view text, uint32_t& classId);
uint32_t ClassValueFromText(std::string_view text);
// As ClassValueFromText, but false (id unchanged) for a text that is neither a class name nor
// holds a digit.
bool ClassValueFromTextIfAny(std::string_view text, uint32_t& classId);

// The name of the method-name table's first row with the id (empty when none), and the id of a
// name (0 when the table does not have it).
ZRString MethodNameText(uint32_t methodId);
uint32_t MethodIdFromText(std::string_view text);

}  // namespace XmlTree
