// The vocabulary of the object network: class names, method names, the class hierarchy and the
// module classes with their register labels. All tables are constant and read without locks.
#pragma once

#include <cstdint>

#include "tools/zrstring.h"

// One row of the class-name or method-name table.
struct NameIdRow {
  uint32_t id;
  const char* name;
};

struct ClassParentRow {
  uint32_t id;
  uint32_t parent;
};

// A module class; rows with empty texts have no labels. Only the classes that our own modules
// and messages name carry label texts (labels is null elsewhere), but every row keeps the
// meter's label count.
struct ModuleClassRow {
  const char* abbreviation;
  const char* typeName;
  const char* const* labels;
  uint16_t labelCount;
};

constexpr uint32_t kFirstModuleClassId = 501;
constexpr uint32_t kLastModuleClassId = 610;
constexpr uint32_t kManagerClassId = 2000;

// Several ids have two rows: the first gives the id's name, every row's name maps to its id.
const NameIdRow* ClassNameTable();
uint32_t ClassNameRowCount();
const NameIdRow* MethodNameTable();
uint32_t MethodNameRowCount();
const ClassParentRow* ClassHierarchyTable();
uint32_t ClassHierarchyRowCount();
// Indexed by class id minus kFirstModuleClassId.
const ModuleClassRow* ModuleClassTable();
uint32_t ModuleClassRowCount();

// Linear first-match search by exact (case-sensitive) name; null when no row matches.
const NameIdRow* FindIdByName(const char* name, const NameIdRow* table, uint32_t rowCount,
                              uint32_t& id);
// Linear first-match search by id; null when no row has it.
const NameIdRow* FindRowById(uint32_t id, const NameIdRow* table, uint32_t rowCount);

bool ClassIdFromName(const char* name, uint32_t& id);
bool MethodIdFromName(const char* name, uint32_t& id);
// The name of a row (the empty text for a null row or name).
void CopyClassName(ZRString& out, const NameIdRow* row);

// strcmp-like comparison of both names turned to upper case; a null name is the empty one.
int CompareNamesNoCase(const char* a, const char* b);

// True when classId is baseId or descends from it; an unknown class descends from nothing.
bool IsA(uint32_t classId, uint32_t baseId);

// "<type name> Modules" for a module class, "Feature Manager" for the manager; raises ZRXmsg
// "Could not determine name of VYR object" for anything else.
ZRString GetModuleClassDisplayName(uint32_t classId);
// The register label at labelIndex of a module class; raises the same ZRXmsg when there is none.
ZRString GetModuleRegisterLabel(uint32_t labelIndex, uint32_t classId);
