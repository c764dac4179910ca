/*
 * Checks how a module's input class entries are decoded from lists of numbers, and that an absent
 * optional text stays distinct from an empty one, also through Clone.
 */
#include "vyr/tree/moduleobj.h"

#include <gtest/gtest.h>

namespace {

TEST(ModuleObj, InputClassEntriesInBothForms) {
  InputClassesList list;
  list.Append({23, 24});           // short form: classes only
  list.Append({});                 // short form, empty
  list.Append({2, 5, 2, 23, 47});  // full form
  list.Append({1, 1, 7});          // unknown input type code
  struct Case {
    uint32_t start, end, type;
    std::vector<uint32_t> classes;
    const char* typeText;
  };
  // Parallel to the entries appended above. A short entry gets the range 1 to 1, and its type
  // depends on whether it lists classes. In the full form, 2, 5, 2, 23, 47 is start, end, type and
  // then the classes. The unknown type 7 is kept as a number, but its text falls back to
  // local_only.
  const Case cases[] = {
      {1, 1, kInputLocalOnly, {23, 24}, "local_only"},
      {1, 1, kInputPreProgrammed, {}, "pre_programmed"},
      {2, 5, kInputLocalExtended, {23, 47}, "local_extended"},
      {1, 1, 7, {}, "local_only"},
  };
  ASSERT_EQ(list.Count(), 4u);
  for (uint32_t i = 0; i < list.Count(); ++i) {
    const InputClassDescription d = list.Describe(i);
    EXPECT_EQ(d.startRange, cases[i].start) << i;
    EXPECT_EQ(d.endRange, cases[i].end) << i;
    EXPECT_EQ(d.inputType, cases[i].type) << i;
    EXPECT_EQ(d.allowedClasses, cases[i].classes) << i;
    EXPECT_STREQ(InputTypeText(d.inputType), cases[i].typeText) << i;
  }
  EXPECT_STREQ(InputTypeText(kInputExtendedOnly), "extended_only");
  EXPECT_THROW(list.Describe(4), std::out_of_range);
}

TEST(ModuleObj, AbsentAndEmptyUpdatePeriodStayApart) {
  ModuleObj none(VYRObjArgs{}, ModuleArgs{});
  EXPECT_EQ(none.UpdatePeriod(), nullptr);
  EXPECT_EQ(none.Inputs(), nullptr);
  EXPECT_EQ(none.InputClasses(), nullptr);

  ModuleArgs m;
  m.updatePeriod = ZRString("");
  ModuleObj empty(VYRObjArgs{}, std::move(m));
  ASSERT_NE(empty.UpdatePeriod(), nullptr);
  EXPECT_TRUE(empty.UpdatePeriod()->IsEmpty());
  EXPECT_EQ(empty.Clone()->ClassName(), std::string("ModuleObj"));
  // The clone must keep the empty text as empty and not turn it into null.
  EXPECT_NE(static_cast<ModuleObj*>(empty.Clone().get())->UpdatePeriod(), nullptr);
}

}  // namespace
