/*
 * Checks how ReadXmlTree turns t:VYR elements into objects of an ObjList. Wrap puts the elements
 * under a tree element with the needed namespaces, and Read parses the result, runs the reader and
 * returns its error message or an empty string. One test compares the exact messages for bad
 * input; the others look at the resulting tree for values, defaults, nested objects, skipped
 * classes and the part of the document that is read. Find fetches an object by handle with the
 * class the test expects.
 */
#include "vyr/tree/xmltree_reader.h"

#include <sstream>

#include <gtest/gtest.h>

#include "tools/syslog.h"
#include "vyr/tree/moduleobj.h"
#include "vyr/tree/registerclasses.h"
#include "vyr/tree/xmltree_format.h"

namespace {

// Binds the prefix t, so the test strings can use t: names without declaring it.
std::string Wrap(const std::string& objects) {
  return std::string("<XMLVYRTree xmlns='") + XmlTree::kObjectsNamespace + "' xmlns:t='" +
         XmlTree::kItemNamespace + "'>" + objects + "</XMLVYRTree>";
}

// Reads the objects into tree; the reader's message, or "" when it raised nothing.
std::string Read(const std::string& objects, ObjList& tree) {
  Platform::XmlDocument doc;
  // ASSERT_TRUE cannot be used in a function that returns a value, so a parse failure is recorded
  // and the run goes on.
  EXPECT_TRUE(doc.LoadXml(Wrap(objects))) << doc.LastError().message;
  try {
    ReadXmlTree(doc.Root(), tree);
  } catch (const ZRXmsg& e) {
    return e.Message().Str();
  }
  return "";
}

// For tests that need only the message; the tree is dropped.
std::string Read(const std::string& objects) {
  ObjList tree;
  return Read(objects, tree);
}

template <class T>
const T& Find(const ObjList& tree, uint32_t handle) {
  const VYRObj* obj = tree.Find(handle);
  EXPECT_NE(nullptr, obj) << handle;
  // Also accepts a class derived from T. The returned reference points into the tree and must not
  // outlive it.
  const T* typed = dynamic_cast<const T*>(obj);
  EXPECT_NE(nullptr, typed) << handle;
  return *typed;
}

TEST(XmlTreeReader, ErrorMessages) {
  // The message must match in full. Handle -1 wraps to 4294967295, so it collides with that
  // number. Two objects without a handle collide at 0, where the message has no handle part. A
  // repeated handle is reported even when the second class is unknown, so the handle is checked
  // before the class. An item given both as an attribute and as a child counts as a duplicate.
  struct Case {
    const char* objects;
    const char* message;
  } cases[] = {
      {"<t:VYR/>", "Found a node that is not recognized as an VYR definition."},
      {"<t:VYR t:SA=''/>", "Found a node that is not recognized as an VYR definition."},
      {"<t:VYR t:SA='VYRObj' t:H='100'/><t:VYR t:SA='RegisterObj' t:H='100'/>",
       "Duplicate definition for handle. Handle: 100 (0x64)."},
      {"<t:VYR t:SA='VYRObj'/><t:VYR t:SA='VYRObj'/>", "Duplicate definition for handle."},
      {"<t:VYR t:SA='VYRObj' t:H='-1'/><t:VYR t:SA='VYRObj' t:H='4294967295'/>",
       "Duplicate definition for handle. Handle: 4294967295 (0xffffffff)."},
      {"<t:VYR t:SA='VYRObj' t:H='1'/><t:VYR t:SA='NoSuchObj' t:H='1'/>",
       "Duplicate definition for handle. Handle: 1 (0x1)."},
      {"<t:VYR t:SA='VYRObj' t:H='7'><t:V>1</t:V></t:VYR>",
       "Value is invalid element of VYR. Handle: 7 (0x7)."},
      {"<t:VYR t:SA='RegisterObj' t:H='1234'><t:PN>x</t:PN></t:VYR>",
       "Profule Names is invalid element of Register. Handle: 1234 (0x4d2)."},
      {"<t:VYR t:SA='ModuleObj' t:H='5'><t:T>1</t:T><t:V>1</t:V></t:VYR>",
       "Value is invalid element of Module. Handle: 5 (0x5)."},
      {"<t:VYR t:SA='ManagerObj' t:H='5'><t:BN/></t:VYR>",
       "Bool Names is invalid element of Manager. Handle: 5 (0x5)."},
      {"<t:VYR t:SA='BoolObj' t:H='5'><t:IH/></t:VYR>",
       "Input Handles is invalid element of Bool Register. Handle: 5 (0x5)."},
      {"<t:VYR t:SA='EnumObj' t:H='5'><t:BO/></t:VYR>",
       "Bounds Options is invalid element of Enum Register. Handle: 5 (0x5)."},
      {"<t:VYR t:SA='CalendarObj' t:H='5'><t:Dp>1</t:Dp></t:VYR>",
       "Depth is invalid element of Calendar Register. Handle: 5 (0x5)."},
      // The lowest offending item is named, also when its name starts like "Unknown".
      {"<t:VYR t:SA='RegisterObj' t:H='5'><t:UC>1</t:UC><t:Dp>1</t:Dp></t:VYR>",
       "Update Counter is invalid element of Register. Handle: 5 (0x5)."},
      {"<t:VYR t:SA='RegisterObj' t:H='5'><t:UP>1</t:UP><t:Ps>1</t:Ps></t:VYR>",
       "Update Period is invalid element of Register. Handle: 5 (0x5)."},
      {"<t:VYR t:SA='ArrayRegisterObj' t:H='5'><t:Ps>1</t:Ps></t:VYR>",
       "Position is invalid element of Array Register. Handle: 5 (0x5)."},
      {"<t:VYR t:SA='LogRegisterObj' t:H='5'><t:AR>1</t:AR></t:VYR>",
       "Alarm Rollover is invalid element of Log Register. Handle: 5 (0x5)."},
      {"<t:VYR t:SA='EventLogRegisterObj' t:H='5'><t:AC/></t:VYR>",
       "Allowed Classes is invalid element of Event Log Register. Handle: 5 (0x5)."},
      {"<t:VYR t:SA='BoundedObj' t:H='5'><t:EO/></t:VYR>",
       "Enum Options is invalid element of Bounded Register. Handle: 5 (0x5)."},
      {"<t:VYR t:SA='AddressRegisterObj' t:H='5'><t:BL/></t:VYR>",
       "Bool Labels is invalid element of Address Register. Handle: 5 (0x5)."},
      // An item given as an attribute still counts; handle 0 has no suffix.
      {"<t:VYR t:SA='VYRObj' t:V='x'/>", "Value is invalid element of VYR."},
      {"<t:VYR t:SA='VYRObj' t:H='9'><t:Cm>a</t:Cm><t:Cm>b</t:Cm></t:VYR>",
       "Duplicate definition for element Comment. Handle: 9 (0x9)."},
      {"<t:VYR t:SA='CalendarObj' t:H='9'><t:PN>a</t:PN><t:PN>b</t:PN></t:VYR>",
       "Duplicate definition for element Profile Names. Handle: 9 (0x9)."},
      {"<t:VYR t:SA='ModuleObj' t:H='9' t:OH=''><t:OH/></t:VYR>",
       "Duplicate definition for element Output Handles. Handle: 9 (0x9)."},
      // The handle is an attribute, read before the children that fail.
      {"<t:VYR t:SA='VYRObj'><t:Ds/><t:Ds/></t:VYR>",
       "Duplicate definition for element Descriptors."},
      {"<t:VYR t:SA='VYRObj' t:H='3'><t:SL/><t:SL/></t:VYR>",
       "Duplicate definition for element Security Levels. Handle: 3 (0x3)."},
  };
  // Each case gets a tree of its own, so handles used in one case cannot collide with those of
  // another.
  for (const Case& c : cases) EXPECT_EQ(c.message, Read(c.objects)) << c.objects;
}

TEST(XmlTreeReader, UnknownClassIsSkippedWithAWarning) {
  std::ostringstream log;
  std::ostream* previous = SetSystemLogLocalStream(&log);
  ObjList tree;
  // The unknown class raises nothing, and the object after it is still read.
  EXPECT_EQ("", Read("<t:VYR t:SA='GadgetObj' t:H='0x20'/><t:VYR t:SA='VYRObj' t:H='1'/>", tree));
  // Restored before the checks, since log is local to this test and must not stay in use after it.
  SetSystemLogLocalStream(previous);
  EXPECT_EQ(1u, tree.Count());
  // The handle was given as 0x20 and is logged in both decimal and hexadecimal.
  EXPECT_NE(std::string::npos, log.str().find("\"GadgetObj\", handle 32 (0x20)")) << log.str();
}

TEST(XmlTreeReader, ValuesDefaultsAndNestedObjects) {
  ObjList tree;
  ASSERT_EQ("", Read(R"(
    <t:VYR t:SA='RegisterObj' t:H='0x10' t:CI='Numeric_Register' t:N='a' t:L='a'>
      <t:H>17</t:H><t:V>x\ny\\</t:V><t:SL><t:Se t:M='' t:Lv='3'/><t:Se t:M='nope' t:Lv='4'/>
      <t:Se t:M='VYR_read_name' t:Lv='010'/></t:SL></t:VYR>
    <t:VYR t:SA='RegisterObj' t:H='010' t:CI='23' t:N='b' t:L=''><t:V></t:V><t:Cm></t:Cm></t:VYR>
    <t:VYR t:SA='AddressRegisterObj' t:H='12abc'>
      <t:AC><t:CI>Numeric_Register</t:CI><t:CI>30</t:CI><t:CI>-1</t:CI>
      <t:CI>0x10</t:CI><t:CI>99999999999</t:CI><t:X>1</t:X></t:AC></t:VYR>
    <t:VYR t:SA='ModuleObj' t:H='20'>
      <t:OH><t:H>21</t:H><t:VYR t:SA='BoolObj' t:H='200'><t:BN t:On='on' t:Of=''/></t:VYR>
        <t:VYR t:SA='VYRObj'/><t:X/></t:OH>
      <t:IC><t:B t:SR='2' t:ER='3' t:LT='local_extended'><t:C>Log_Register</t:C>
        <t:C>777</t:C><t:D>9</t:D></t:B><t:any><t:C>30</t:C></t:any>
        <t:B t:LT='odd'/></t:IC>
      <t:IH><t:CH t:H='5' t:Nd='node'/><t:CH/><t:X t:H='6'/></t:IH></t:VYR>
    <t:VYR t:SA='CalendarObj' t:H='30'><t:V>(u)1</t:V><t:CV>c</t:CV></t:VYR>
    <t:VYR t:SA='ManagerObj' t:H='40' t:MC='0'/>
    <t:VYR t:SA='ManagerObj' t:H='41'/>
    <t:VYR t:SA='ManagerObj' t:H='42' t:MC='Minimum_Module' t:S='-1'/>
  )",
                     tree));
  // The attribute says 0x10, which is 16, but the child element H says 17 and wins.
  const auto& first = Find<RegisterObj>(tree, 17);
  EXPECT_EQ(23u, first.ClassId());
  ASSERT_NE(nullptr, first.ValueText());
  EXPECT_EQ("x\ny\\", *first.ValueText());
  // The label "a" equals the name, so it is not stored.
  EXPECT_FALSE(first.HasLabel());
  // The empty and the unknown method name both map to method 0, where the later level 4 replaces
  // 3. VYR_read_name maps to 2, and its level 010 is octal, so 8.
  EXPECT_EQ((SecurityLevelTable{{0, 4}, {2, 8}}), *first.SecurityLevels());

  // Handle 010 is octal as well, which makes it 8.
  const auto& second = Find<RegisterObj>(tree, 8);
  EXPECT_EQ(23u, second.ClassId());
  EXPECT_EQ(nullptr, second.ValueText()) << "an empty value is no value";
  EXPECT_TRUE(second.HasLabel()) << "an empty label differs from the name";

  // Handle 12abc is read up to the first character that is no digit. In the list, -1 wraps to
  // 0xFFFFFFFF, 0x10 is 16, and a number too large for the range stops at 0x7FFFFFFF. The unknown
  // element X is left out.
  EXPECT_EQ((ClassIdList{23, 30, 0xFFFFFFFFu, 16, 0x7FFFFFFF}),
            *Find<AddressRegisterObj>(tree, 12).AllowedClasses());

  const auto& module = Find<ModuleObj>(tree, 20);
  // A nested object adds its own handle to the list at its place: 21 is a plain handle, 200 the
  // BoolObj, and 0 the object without a handle. X adds nothing.
  EXPECT_EQ((HandleList{21, 200, 0}), *module.Outputs());
  EXPECT_EQ(1, module.State()) << "the default state";
  ASSERT_EQ(3u, module.InputClasses()->Count());
  // Start 2, end 3, then 2 for local_extended, then the classes Log_Register (30) and 777; the
  // element D is ignored.
  EXPECT_EQ((InputClassesList::Entry{2, 3, 2, 30, 777}), module.InputClasses()->Entries()[0]);
  // An any element has no range or type, so its entry is just the class id.
  EXPECT_EQ((InputClassesList::Entry{30}), module.InputClasses()->Entries()[1]);
  EXPECT_EQ((InputClassesList::Entry{1}), module.InputClasses()->Entries()[2]);
  // A CH without attributes still counts, as handle 0, while X is skipped even though it has a
  // handle.
  EXPECT_EQ((CompleteHandleList{CompleteObjectHandle(5, "node"), CompleteObjectHandle(0)}),
            *module.Inputs());
  const auto& nested = Find<BoolObj>(tree, 200);
  EXPECT_EQ("on", *nested.OnName());
  // An empty off name counts as absent, unlike an empty label, which is kept.
  EXPECT_EQ(nullptr, nested.OffName());
  EXPECT_TRUE(tree.Contains(0)) << "the nested object without a handle is read too";

  const auto& calendar = Find<CalendarObj>(tree, 30);
  // The value element is accepted for a calendar but leaves no value text behind.
  EXPECT_FALSE(calendar.HasValueText());
  EXPECT_EQ("c", *calendar.Texts().calendarValue);
  EXPECT_EQ(0xFFFFFFFFu, calendar.ActivityDepth());

  EXPECT_EQ(0u, Find<ManagerObj>(tree, 40).ManagedClass()) << "a saved 0 reads back as 0";
  // A missing managed class gives 1, so a saved 0 must not be treated as missing.
  EXPECT_EQ(1u, Find<ManagerObj>(tree, 41).ManagedClass());
  EXPECT_EQ(0xFFFFFFFFu, Find<ManagerObj>(tree, 41).Capacity());
  EXPECT_EQ(1, Find<ManagerObj>(tree, 41).CollectiveState());
  // Class names are accepted here as in CI: Minimum_Module is class 511.
  EXPECT_EQ(511u, Find<ManagerObj>(tree, 42).ManagedClass());
  EXPECT_EQ(-1, Find<ManagerObj>(tree, 42).State());
}

TEST(XmlTreeReader, ReadsOnlyTheTreeElementsDescendants) {
  Platform::XmlDocument doc;
  // The prefix is declared on the outer element because two of the objects stand outside the tree
  // element.
  ASSERT_TRUE(doc.LoadXml(std::string("<wrap xmlns:t='") + XmlTree::kItemNamespace +
                          "'><t:VYR t:SA='VYRObj' t:H='1'/>" +
                          Wrap("<t:VYR t:SA='VYRObj' t:H='2'/>") +
                          "<t:VYR t:SA='VYRObj' t:H='3'/></wrap>"));
  ObjList tree;
  // The reader takes what lies below the element it is given and does not look for the tree
  // element itself; picking that is up to the caller.
  ReadXmlTree(doc.Root(), tree);
  EXPECT_EQ(3u, tree.Count()) << "from the document root everything is inside";
  ObjList inner;
  // The first child is object 1 and its next sibling is the tree element, so only object 2 lies
  // inside.
  ReadXmlTree(doc.Root().FirstChildElement().NextSiblingElement(), inner);
  EXPECT_EQ(1u, inner.Count());
  EXPECT_TRUE(inner.Contains(2));
}

}  // namespace
