/*
 * Checks the constant tables that tie class and method names to ids, classes to their parents, and
 * module classes to type names and register labels. Totals and set comparisons catch missing or
 * doubled rows, and selected rows catch swapped ones. The functions built on the tables follow:
 * name and id look-up, IsA, display names and labels. Anyone who adds a row has to adjust the
 * totals here.
 */
#include "vyr/tree/classtables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "tools/zrxmsg.h"

namespace {

// Repeated ids collapse in the set, so the gap between its size and the row count tells how many
// rows are further names for an id already present.
std::set<uint32_t> DistinctIds(const NameIdRow* rows, uint32_t count) {
  std::set<uint32_t> ids;
  for (uint32_t i = 0; i < count; ++i) ids.insert(rows[i].id);
  return ids;
}

// Guards against slips in the copied data: sizes, distinct ids, the hierarchy's coverage.
TEST(ClassTables, ShapeOfTheTables) {
  // The 147 names are all different but share 139 ids, so eight rows are additional names.
  // Examples are "VYR" and "DUQ", both 1.
  EXPECT_EQ(ClassNameRowCount(), 147u);
  std::set<uint32_t> classIds = DistinctIds(ClassNameTable(), ClassNameRowCount());
  EXPECT_EQ(classIds.size(), 139u);
  std::set<std::string> classNames;
  for (uint32_t i = 0; i < ClassNameRowCount(); ++i) classNames.insert(ClassNameTable()[i].name);
  EXPECT_EQ(classNames.size(), 147u);

  EXPECT_EQ(MethodNameRowCount(), 85u);
  EXPECT_EQ(DistinctIds(MethodNameTable(), MethodNameRowCount()).size(), 84u);

  // One hierarchy row for each of the 139 class ids. Together with the set comparison after the
  // loop, this rules out a class that is missing or listed twice.
  ASSERT_EQ(ClassHierarchyRowCount(), 139u);
  std::set<uint32_t> hierarchyIds;
  for (uint32_t i = 0; i < ClassHierarchyRowCount(); ++i) {
    const ClassParentRow& r = ClassHierarchyTable()[i];
    hierarchyIds.insert(r.id);
    // Class 1 is the root, so its parent is not looked up; for the other rows the parent must
    // itself be a named class.
    if (r.id != 1) {
      EXPECT_TRUE(classIds.count(r.parent)) << r.id << " -> " << r.parent;
    }
  }
  EXPECT_EQ(hierarchyIds, classIds);

  ASSERT_EQ(ModuleClassRowCount(), 110u);
  uint32_t labels = 0;
  uint32_t emptyRows = 0;
  for (uint32_t i = 0; i < ModuleClassRowCount(); ++i) {
    // Row i describes class 501 + i, so the 110 rows run from 501 to 610. Unused ids in that range
    // need an empty row to keep the later ones in place.
    const ModuleClassRow& r = ModuleClassTable()[i];
    labels += r.labelCount;
    bool empty = r.typeName[0] == '\0';
    // Type name and abbreviation are either both present or both empty.
    EXPECT_EQ(empty, r.abbreviation[0] == '\0') << 501 + i;
    if (empty) {
      ++emptyRows;
      EXPECT_EQ(r.labelCount, 0u) << 501 + i;
      EXPECT_EQ(r.labels, nullptr) << 501 + i;
    }
    for (uint32_t k = 0; r.labels != nullptr && k < r.labelCount; ++k) {
      EXPECT_LE(std::strlen(r.labels[k]), 26u) << 501 + i << " label " << k;
    }
  }
  EXPECT_EQ(labels, 2019u);
  EXPECT_EQ(emptyRows, 10u);
}

// Spot checks of single rows, which the totals above would not notice when two were swapped.
TEST(ClassTables, ModuleClassRows) {
  struct Row {
    uint32_t cls;
    const char* abbreviation;
    const char* typeName;
    uint16_t labels;
  } rows[] = {
      {501, "PM", "Power Meter", 84},
      {507, "", "", 0},
      {527, "FAC", "Factory", 201},
      {537, "RE", "Data Rec", 14},
      {552, "HF", "HIFI", 0},
      {581, "HME", "Harmonics Measurement", 115},
      {590, "ITC", "Instr Xformer Correction", 9},
      {596, "UV", "Universal", 0},
      {609, "MHA", "IEC 61850 MHAI", 111},
      {610, "CMT", "COMTRADE", 13},
  };
  for (const Row& r : rows) {
    // Rows are found by subtraction and not by search: class 527 is row 26. One row too few or too
    // many would shift the classes after it.
    const ModuleClassRow& m = ModuleClassTable()[r.cls - kFirstModuleClassId];
    EXPECT_STREQ(m.abbreviation, r.abbreviation) << r.cls;
    EXPECT_STREQ(m.typeName, r.typeName) << r.cls;
    EXPECT_EQ(m.labelCount, r.labels) << r.cls;
  }
}

TEST(ClassTables, LookUpByName) {
  // Look-up is case-sensitive and finds additional names too. Class and method names live in
  // separate tables, so "Boolean_Register" is not found as a method.
  struct Case {
    const char* name;
    bool method;
    bool found;
    uint32_t id;
  } cases[] = {
      {"VYR", false, true, 1},
      {"DUQ", false, true, 1},
      {"Boolean_Register", false, true, 21},
      {"BooleanVariable_Register", false, true, 21},
      {"boolean_register", false, false, 0},
      {"Comtrade_Module", false, true, 610},
      {"Manager_Module", false, true, 2000},
      {"", false, false, 0},
      {"VYR_read_class", true, true, 1},
      {"vyr_read_class", true, false, 0},
      {"Manager_read_collective_state", true, true, 1505},
      {"Manager_read_capacity", true, true, 1506},
      {"Boolean_Register", true, false, 0},
  };
  for (const Case& c : cases) {
    // A value that matches no expected id, so that the check below can prove that a failed look-up
    // leaves the caller's variable untouched.
    uint32_t id = 0xDEAD;
    bool found = c.method ? MethodIdFromName(c.name, id) : ClassIdFromName(c.name, id);
    EXPECT_EQ(found, c.found) << c.name;
    EXPECT_EQ(id, c.found ? c.id : 0xDEAD) << c.name;
  }
  uint32_t id = 0;
  // A null name counts as not found and is not dereferenced.
  EXPECT_EQ(FindIdByName(nullptr, ClassNameTable(), ClassNameRowCount(), id), nullptr);
}

TEST(ClassTables, IdToNameUsesTheFirstRow) {
  // Starts with old text to show that a missing row clears the target instead of leaving it as it
  // was.
  ZRString name("stale");
  // Id 21 also belongs to "BooleanVariable_Register"; the order of the rows decides which name is
  // shown, so reordering them changes the result.
  CopyClassName(name, FindRowById(21, ClassNameTable(), ClassNameRowCount()));
  EXPECT_EQ(name, "Boolean_Register");
  CopyClassName(name, FindRowById(517, ClassNameTable(), ClassNameRowCount()));
  EXPECT_EQ(name, "WaveformComb_Module");
  EXPECT_EQ(FindRowById(507, ClassNameTable(), ClassNameRowCount()), nullptr);
  CopyClassName(name, nullptr);
  EXPECT_EQ(name, "");
}

TEST(ClassTables, CompareNamesNoCase) {
  EXPECT_EQ(CompareNamesNoCase("vyr_READ_class", "VYR_read_class"), 0);
  // A name that is a prefix of another orders before it.
  EXPECT_LT(CompareNamesNoCase("VYR_read", "VYR_read_class"), 0);
  EXPECT_GT(CompareNamesNoCase("b", "A"), 0);
  // '_' sits between the upper- and lower-case letters: folding to upper case orders it after.
  EXPECT_GT(CompareNamesNoCase("_", "a"), 0);
  // A null name compares as an empty one.
  EXPECT_EQ(CompareNamesNoCase(nullptr, ""), 0);
}

TEST(ClassTables, IsAFollowsTheHierarchy) {
  // The test runs from class to ancestor and not back: 31 is a 1, yet 1 is not a 20. A class
  // always counts as itself, even an id without a row such as 999 or 0, but an unknown id does not
  // descend from the root.
  struct Case {
    uint32_t cls, base;
    bool isA;
  } cases[] = {
      {31, 27, true},   {31, 30, true},   {22, 20, true},   {22, 47, true},  {537, 516, true},
      {536, 516, true}, {529, 528, true}, {535, 522, true}, {44, 38, true},  {25, 23, true},
      {20, 31, false},  {537, 537, true}, {999, 999, true}, {999, 1, false}, {2000, 500, true},
      {1, 20, false},   {501, 20, false}, {31, 1, true},    {0, 0, true},    {41, 38, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsA(c.cls, c.base), c.isA) << c.cls << " " << c.base;
  }
  // Following the parents from each row must end at class 1, so no chain may break off or run in a
  // circle.
  for (uint32_t i = 0; i < ClassHierarchyRowCount(); ++i) {
    EXPECT_TRUE(IsA(ClassHierarchyTable()[i].id, 1)) << ClassHierarchyTable()[i].id;
  }
}

TEST(ClassTables, DisplayNames) {
  // The name of a module class is its type name with " Modules" added, as "Power Meter" shows;
  // class 2000 has a text of its own without that ending.
  EXPECT_EQ(GetModuleClassDisplayName(501), "Power Meter Modules");
  EXPECT_EQ(GetModuleClassDisplayName(592), "Averaging Modules");
  EXPECT_EQ(GetModuleClassDisplayName(590), "Instr Xformer Correction Modules");
  EXPECT_EQ(GetModuleClassDisplayName(2000), "Feature Manager");
  // 507 has an empty row inside the table, while 500 and 611 lie just outside either end. For 0 an
  // unsigned subtraction of the first id would wrap to a huge row number, so the range has to be
  // checked before a row is used.
  for (uint32_t bad : {507u, 516u, 500u, 611u, 0u, 1999u}) {
    try {
      GetModuleClassDisplayName(bad);
      ADD_FAILURE() << bad;
    } catch (const ZRXmsg& e) {
      EXPECT_EQ(e.Message(), "Could not determine name of VYR object");
    }
  }
}

TEST(ClassTables, RegisterLabels) {
  // Labels count from zero, so index 2 is the third label.
  EXPECT_EQ(GetModuleRegisterLabel(2, 511), "Reset");
  EXPECT_EQ(GetModuleRegisterLabel(3, 512), "Maximum");
  EXPECT_EQ(GetModuleRegisterLabel(18, 525), "Security State");
  EXPECT_EQ(GetModuleRegisterLabel(8, 537), "Insert Outage Records");
  EXPECT_EQ(GetModuleRegisterLabel(11, 586), "Event");
  EXPECT_EQ(GetModuleRegisterLabel(0, 592), "Source");
  // Covers an index beyond the labels, a class without labels (552), an empty row (507) and
  // classes outside the table. Index 0xFFFFFFFF would wrap to 0 if a check added one to it.
  struct Bad {
    uint32_t index, cls;
  } bad[] = {{6, 511}, {0, 552}, {0, 507}, {0, 2000}, {0, 500}, {0xFFFFFFFFu, 512}};
  for (const Bad& b : bad) {
    EXPECT_THROW(GetModuleRegisterLabel(b.index, b.cls), ZRXmsg) << b.index << " " << b.cls;
  }
}

}  // namespace
