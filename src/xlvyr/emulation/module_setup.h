// What the emulated module classes share when they check and read their set-up: the texts of
// configuration errors, the numbered register names they look for and the reading of a setup
// register's value.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "tools/zrstring.h"

class RegisterObj;
class VYRObj;

namespace XLVYR {

// The register classes that module objects and their registers are checked against.
inline constexpr uint32_t kBooleanRegisterClass = 21;
inline constexpr uint32_t kNumericVariableRegisterClass = 25;
inline constexpr uint32_t kPulseRegisterClass = 26;
inline constexpr uint32_t kDataLogRegisterClass = 30;
inline constexpr uint32_t kEventLogRegisterClass = 31;

// Throws ZRXmsg: text + " handle " + the module handle + ".".
[[noreturn]] void ThrowModuleConfigError(const ZRString& text, uint32_t moduleHandle);

// How a set-up failure names a module: "Module handle 30 (class 502, AnalogInput_Module)", the
// class from the tree's object under the handle; "Module handle 30" without one.
ZRString NameModule(uint32_t handle, const VYRObj* object);

// prefix + number + suffix, the number in decimal (" Minimum " 3 -> " Minimum 3").
ZRString Numbered(const char* prefix, uint32_t number, const char* suffix = "");

// The register's value read as an integer (truncated toward zero): true when the register holds
// a number, false for a missing register, no value or a value of another type.
bool ReadIntegerSetup(const RegisterObj* reg, int32_t& value);

// The index of the first name the register's value text contains (case-sensitive); -1 when the
// register has no value text, -2 when the text contains none of the names.
int32_t MatchValueText(const RegisterObj* reg, std::initializer_list<const char*> names);

// Whether the register's class is one of the classes.
bool HasClass(const RegisterObj* reg, std::initializer_list<uint32_t> classes);

}  // namespace XLVYR
