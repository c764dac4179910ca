/*
 * Feeds texts to ParseDatTree and checks the object tree, the diagnostics and the exceptions that
 * come out. Problems reach the caller in two ways: details go to the diagnostics stream, while a
 * parse that cannot continue ends in BadDataFile with a fixed message. The Parse helper gathers
 * both into one Parsed, so a test can tell a warning, which still yields a tree, from a failure,
 * which yields none. A fixture file then checks the content of the objects class by class, and a
 * last test parses on two threads at once.
 */
#include "vyr/tree/dat_parser.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "vyr/tree/dat_text.h"
#include "vyr/tree/moduleobj.h"
#include "vyr/tree/qeptype.h"
#include "vyr/tree/registerclasses.h"

namespace {

// The exception's text is the same for each failure checked here, so it says nothing about the
// cause; that has to be read from the diagnostics.
constexpr char kParseError[] = "\nVYROBJS LEVEL 1 EXCEPTION: Parse Error\n";

// After a failure the tree stays null and messages still holds what was reported before the parse
// ended.
struct Parsed {
  std::unique_ptr<ObjList> tree;
  std::string messages;
  bool failed = false;
};

// Other exception types are not caught and pass through to the test.
Parsed Parse(std::string_view text) {
  Parsed p;
  std::ostringstream diagnostics;
  try {
    p.tree = ParseDatTree(text, diagnostics);
  } catch (const BadDataFile& e) {
    p.failed = true;
    EXPECT_EQ(e.Message(), kParseError);
  }
  // Taken after the catch, so that the diagnostics of a failed parse are kept as well.
  p.messages = diagnostics.str();
  return p;
}

// Binary mode keeps line ends as they are in the file. A file that cannot be opened gives an empty
// string, which then shows up as a failed parse.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Five lines: a plain object of handle 1.
const std::string kBlock = "saved_as_VYR\n0x1\nclassid = VYR\nparent = 0\nname = \"a\"\n";
const std::string kRev = "REVISION = 1005\n";

// Written as a single line whose line break comes last, after the outputs, so objects nested in it
// begin on the same line.
std::string Module(int handle, const std::string& outputs) {
  return "saved_as_Module " + std::to_string(handle) +
         " classid = 500 parent = 0 name = \"m\" outputs = { " + outputs +
         " } setupcount = 0 state = 0\n";
}

// Builds from the inside out: each pass puts the text so far into the outputs of a new module. The
// innermost module has the highest handle and the outermost has handle 1.
std::string Nested(int levels) {
  std::string text;
  for (int i = levels; i >= 1; --i) text = Module(i, text);
  return kRev + text;
}

// The diagnostics of whole files: revisions, recovery, duplicates, the end marker, limits.
TEST(DatParser, Messages) {
  struct Case {
    std::string text;
    bool failed;
    std::string messages;
  } cases[] = {
      {kRev + kBlock, false, ""},
      {"REVISION = 1004\n" + kBlock, false,
       "\nDAT PARSER WARNING: Wrong revision, got 1004, expected 1005.\n on line 1\n"},
      {"REVISION = -1\n" + kBlock, false,
       "\nDAT PARSER WARNING: Wrong revision, got 4294967295, expected 1005.\n on line 1\n"},
      {kBlock, false, "\nDAT PARSER WARNING: No revision number in file\n on line 6\n"},
      {"REVISION\n" + kBlock, false,
       "Syntax error on line 2\n\nDAT PARSER WARNING: '=' expected.\n on line 2\n"},
      {"REVISION = \"x\"\n" + kBlock, false,
       "Syntax error on line 1\n\nDAT PARSER WARNING: Revision Number expected.\n on line 1\n"},
      // After the recovery, tokens that begin no object are dropped unreported.
      {"REVISION\n=\n\"x\" ? 5\n" + kBlock, false,
       "Syntax error on line 3\n\nDAT PARSER WARNING: Revision Number expected.\n on line 3\n"},
      // An error within three tokens of the recovery is not reported again.
      {"REVISION\nsaved_as_VYR ?", true,
       "Syntax error on line 2\n\nDAT PARSER WARNING: '=' expected.\n on line 2\n"
       "\nUnrecoverable error on line 2\n"},
      {"REVISION =", true,
       "Syntax error on line 1\n\nDAT PARSER WARNING: Revision Number expected.\n on line 1\n"},
      {"", true, "Syntax error on line 1\n\nUnrecoverable error on line 1\n"},
      {kRev, true, "Syntax error on line 2\n\nUnrecoverable error on line 2\n"},
      {"tree_revision = \"t\"\n" + kBlock, true,
       "Syntax error on line 2\n\nUnrecoverable error on line 2\n"},
      {kRev + kBlock + kBlock, false, "\nDuplicate definition for handle: 1\n on line 12\n"},
      {kRev + kBlock + "?", true, "Syntax error on line 7\n\nUnrecoverable error on line 7\n"},
      {kRev + kBlock + "$\n# the end\n", false, ""},
      {kRev + "$\n" + kBlock, true, "Syntax error on line 2\n\nUnrecoverable error on line 2\n"},
      {kRev + std::string(1000, 'a'), true, "Token buffer overflow on line 2\n"},
      {Nested(10), false, ""},
      {Nested(11), true, "Parser stack overflow on line 2\n"},
  };
  for (const Case& c : cases) {
    // Cut to 80 characters because some of the texts are long and would bury the failure message.
    SCOPED_TRACE(c.text.substr(0, 80));
    Parsed p = Parse(c.text);
    EXPECT_EQ(p.failed, c.failed);
    // A tree must exist exactly when the parse succeeded, so a failure never hands back a partial
    // one.
    EXPECT_EQ(p.tree == nullptr, c.failed);
    EXPECT_EQ(p.messages, c.messages);
  }
}

// Texts that are no tree: items out of order, missing or malformed.
TEST(DatParser, SyntaxErrors) {
  // This and the next three beginnings are valid up to and including the name, so in the cases
  // that use them the error lies in what is appended.
  const std::string head = kRev + "saved_as_Register 5 classid = 23 parent = 0 name = \"r\" ";
  const std::string module = kRev + "saved_as_Module 5 classid = 500 parent = 0 name = \"m\" ";
  const std::string bounded =
      kRev + "saved_as_NumericBoundedRegister 5 classid = 24 parent = 0 name = \"b\" ";
  const std::string enums =
      kRev + "saved_as_EnumeratedRegister 5 classid = 22 parent = 0 name = \"e\" ";
  // The order of the items matters: time before value, label before name and state before
  // setupcount are all refused. So are a comma after the last enum option, a float value without
  // digits after the point, and numbers such as 0x100000000 that need more than 32 bits.
  const std::string cases[] = {
      head + "time = 1 value = \"x\"",
      kRev + "saved_as_VYR 5 classid = 1 parent = 0 label = \"l\" name = \"n\"",
      module + "state = 0 setupcount = 0",
      module + "setupcount = 0",
      kRev + "saved_as_ArrayRegister 5 classid = 27 parent = 0 name = \"a\" rollover = 1 depth = 1",
      kRev + "saved_as_CalendarRegister 5 classid = 46 parent = 0 name = \"c\"",
      kRev +
          "saved_as_Manager 5 classid = 2000 parent = 0 name = \"g\" setupcount = 0 state = 0 "
          "collective_state = 0",
      kRev +
          "saved_as_BooleanRegister 5 classid = 21 parent = 0 name = \"b\" boolnames = { void "
          "void }",
      kRev + "saved_as_VYR 5 classid = 1 parent = 0 name = \"n\" securitylevels = { 3 }",
      enums + "enumoptions = { \"a\" = 1, }",
      bounded + "boundsoptions = { 1 }",
      head + "value = { (f) 5 }",
      head + "value = { (u) 5. }",
      head + "value = { not available }",
      head + "value = \"x\" \"y\" time = 0x100000000",
      kRev + "saved_as_VYR 0x100000000 classid = 1 parent = 0 name = \"n\"",
      kRev + "saved_as_VYR 5 classid = 1 parent = 0 name = <09>123456789",
      kRev + "saved_as_VYR 5 classid = EN50160_Module parent = 0 name = \"n\"",
      head +
          "value = { Schedule { StartDate { 1 1 1 } Calendar { } Profiles { 1 } Activities { } "
          "ProfileLabels { \"a\" } } }",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    Parsed p = Parse(text);
    EXPECT_TRUE(p.failed);
    // Only the beginning and the final message are compared, since the line and the wording
    // between them are not what this test is about.
    EXPECT_EQ(p.messages.substr(0, 12), "Syntax error");
    EXPECT_NE(p.messages.find("\nUnrecoverable error on line"), std::string::npos);
  }
}

// Forms that the grammar accepts beside the ones that the writers produce.
TEST(DatParser, AcceptedForms) {
  // The last two entries are parsed again further down by their position, so new cases belong at
  // the end or those indexes must change too.
  const std::string cases[] = {
      kRev +
          "saved_as_Module 5 classid = 576 parent = 0 name = \"m\" setupcount = 0 state = 0 "
          "inputclasses = { } managedclass = 23",
      kRev +
          "saved_as_CalendarRegister 5 classid = 46 parent = 0 name = \"c\" ProfileLabels = "
          "\"x\" activity_depth = 1",
      kRev +
          "saved_as_VYR 5 classid = 1 parent = 0 name = \"n\" comment = \"a\" comment = \"b\" "
          "label = \"x\" label = \"y\"",
      kRev + "saved_as_Register 5 classid = 23 parent = 0 name = \"r\" value = { }",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    Parsed p = Parse(text);
    ASSERT_FALSE(p.failed) << p.messages;
    EXPECT_EQ(p.messages, "");
    ASSERT_NE(p.tree->Find(5), nullptr);
  }
  Parsed p = Parse(cases[2]);
  // A repeated comment or label is accepted, and the later one replaces the earlier: "b" over "a",
  // "y" over "x".
  EXPECT_EQ(p.tree->Find(5)->GetComment(), "b");
  EXPECT_EQ(p.tree->Find(5)->GetLabel(), "y");
  Parsed emptyValue = Parse(cases[3]);
  auto* reg = dynamic_cast<const RegisterObj*>(emptyValue.tree->Find(5));
  ASSERT_NE(reg, nullptr);
  // Empty braces are accepted but leave the register as if it had no value: no text, and a null
  // pointer instead of an empty value. Callers have to test for null.
  EXPECT_FALSE(reg->HasValueText());
  EXPECT_EQ(reg->QEPValue(), nullptr);
}

TEST(DatParser, LimitsEndTheParseWithoutAMessage) {
  const std::string head = kRev + "saved_as_Register 5 classid = 23 parent = 0 name = \"r\" ";
  std::string calendar;
  // 731 entries are more than a schedule's calendar takes, although the text itself follows the
  // grammar.
  for (int i = 0; i < 731; ++i) calendar += "1 ";
  Parsed p = Parse(head + "value = { Schedule { StartDate { 1 1 1 } Calendar { " + calendar +
                   "} Profiles { 1 } Activities { } ProfileLabels { \"a\" } } }");
  EXPECT_TRUE(p.failed);
  // Nothing is written for a limit of this kind, so the exception is the caller's sole sign of it.
  EXPECT_EQ(p.messages, "");
}

TEST(DatParser, BadEscapeInAValuePieceIsRaised) {
  std::ostringstream diagnostics;
  // ParseDatTree is called directly here, because the Parse helper looks just for BadDataFile and
  // this test is about a different exception type. In the file's text the value is a backslash
  // followed by the letter t.
  EXPECT_THROW(
      ParseDatTree(
          kRev + "saved_as_Register 5 classid = 23 parent = 0 name = \"r\" value = \"\\t\"",
          diagnostics),
      NotQuotable);
}

// What each construct puts into the objects, over a fixture with a block of every class.
TEST(DatParser, AllClassesFixture) {
  Parsed p = Parse(ReadFile(KT_TEST_DATA_DIR "/dat/all_classes.dat"));
  ASSERT_FALSE(p.failed) << p.messages;
  EXPECT_EQ(p.messages, "");
  const ObjList& tree = *p.tree;
  EXPECT_EQ(tree.Name(), "meter A");
  // Nested objects count like top-level ones. The fifteen are handles 1, 0x100, 0x202, 0x2000 and
  // the eleven from 0x300 to 0x30a, so each has its own check below.
  EXPECT_EQ(tree.Count(), 15u);

  // The object pointers in this test come out of the tree that p owns, so p has to outlive their
  // use.
  const VYRObj* root = tree.Find(1);
  ASSERT_NE(root, nullptr);
  EXPECT_STREQ(root->ClassName(), "VYRObj");
  EXPECT_EQ(root->GetName(), "root");
  EXPECT_EQ(root->GetLabel(), "The root");
  EXPECT_EQ(root->GetComment(), "a \"note\"");
  ASSERT_NE(root->Descriptors(), nullptr);
  ASSERT_EQ(root->Descriptors()->size(), 3u);
  EXPECT_EQ((*root->Descriptors())[1], "42");
  // The first and third descriptors are not just equal but use one and the same representation.
  EXPECT_TRUE((*root->Descriptors())[0].SharesWith((*root->Descriptors())[2]));
  EXPECT_EQ(*root->SecurityLevels(), (SecurityLevelTable{{2, 4}, {22, 7}}));
  // Each object checked this way points back to its tree, so the pointer must name the finished
  // tree that the caller receives.
  EXPECT_EQ(root->OwningTree(), &tree);

  // The cast proves that the block was built as the right class. It is asserted before use because
  // a wrong class gives null.
  auto* module = dynamic_cast<const ModuleObj*>(tree.Find(0x100));
  ASSERT_NE(module, nullptr);
  EXPECT_STREQ(module->ClassName(), "ModuleObj");
  EXPECT_EQ(module->ClassId(), 511u);
  EXPECT_FALSE(module->HasLabel());
  // An input may carry a node name beside its handle; the first has none, the second has
  // "site.dev-1".
  EXPECT_EQ(*module->Inputs(), (CompleteHandleList{CompleteObjectHandle(0x200),
                                                   CompleteObjectHandle(0x201, "site.dev-1")}));
  // A list may name handles that have no object in the file: 0x203 is not among the fifteen.
  EXPECT_EQ(*module->Outputs(), (HandleList{0x202, 0x203}));
  EXPECT_EQ(*module->Setups(), (HandleList{0x204}));
  EXPECT_EQ(module->SetupCounter(), 3u);
  EXPECT_EQ(module->UpdateCounter(), 9u);
  EXPECT_EQ(*module->UpdatePeriod(), "1s");
  // The state is signed, unlike the counters beside it.
  EXPECT_EQ(module->State(), -2);
  EXPECT_EQ(*module->InputNames(), (NameList{"Source", "Enable"}));
  EXPECT_EQ(
      module->InputClasses()->Entries(),
      (std::vector<InputClassesList::Entry>{{1, 2, 2, 23, 25}, {1, 1, 0}, {1, 1, 1, 21, 26}}));

  auto* nested = dynamic_cast<const RegisterObj*>(tree.Find(0x202));
  ASSERT_NE(nested, nullptr);
  // The text of the value is kept with its type in front, besides whatever is parsed from it.
  EXPECT_EQ(*nested->ValueText(), "(uint32) 5");
  EXPECT_EQ(nested->Time(), 16u);
  EXPECT_EQ(nested->ParentHandle(), 0x100u);

  auto* manager = dynamic_cast<const ManagerObj*>(tree.Find(0x2000));
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(manager->ManagedClass(), 511u);
  EXPECT_EQ(manager->AggregateSetupCounter(), 12u);
  EXPECT_EQ(manager->CollectiveState(), -1);
  EXPECT_EQ(manager->Capacity(), 16u);
  // A list that was not given is a null pointer and not an empty list.
  EXPECT_EQ(manager->Outputs(), nullptr);

  auto* calendar = dynamic_cast<const CalendarObj*>(tree.Find(0x300));
  ASSERT_NE(calendar, nullptr);
  EXPECT_EQ(calendar->Time(), 7u);
  EXPECT_EQ(*calendar->Texts().calendarValue, "(CalendarType) { }");
  // An absent text is an unset optional, which differs from one that is present but empty.
  EXPECT_FALSE(calendar->Texts().profileValue);
  // The expected text is an a, a backslash, a b, a quote, a c, another quote and a line break, so
  // escapes must have been resolved by now.
  EXPECT_EQ(*calendar->Texts().profileLabels, "a\\b\"c\"\n");
  EXPECT_EQ(calendar->ActivityDepth(), 24u);

  auto* array = dynamic_cast<const ArrayRegisterObj*>(tree.Find(0x301));
  ASSERT_NE(array, nullptr);
  EXPECT_STREQ(array->ClassName(), "ArrayRegisterObj");
  EXPECT_EQ(array->Depth(), 10u);
  EXPECT_EQ(array->Rollover(), 2u);

  auto* log = dynamic_cast<const LogRegisterObj*>(tree.Find(0x302));
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(log->Position(), 2u);
  const QEPArrayLogRecord& records = log->QEPValue()->ArrayLogRecord();
  EXPECT_EQ(records.depth, 4u);
  EXPECT_EQ(records.second, 1u);
  EXPECT_EQ(records.third, 2u);
  // Asserted, not expected, because the lines below index into the records.
  ASSERT_EQ(records.records.size(), 2u);
  // 0x100000000 needs 33 bits, so the time in a log record is wider than the time item of a
  // register.
  EXPECT_EQ(records.records[0].time, 0x100000000LL);
  ASSERT_EQ(records.records[0].values.size(), 2u);
  EXPECT_EQ(records.records[0].values[0].Float(), 5.0f);
  // A value marked as not available still keeps its number, 3, so readers must ask for
  // availability before they use it.
  EXPECT_FALSE(records.records[0].values[1].Available());
  EXPECT_EQ(records.records[0].values[1].Unsigned(), 3u);
  // Log times are signed, and -1 comes through unchanged.
  EXPECT_EQ(records.records[1].time, -1);
  EXPECT_EQ(records.records[1].values[0].String(), "a\"b");

  auto* events = dynamic_cast<const EventLogRegisterObj*>(tree.Find(0x303));
  ASSERT_NE(events, nullptr);
  EXPECT_EQ(events->AlarmRollover(), 6u);
  const QEPEventLog& eventLog = events->QEPValue()->EventLog();
  ASSERT_EQ(eventLog.alarms.size(), 1u);
  // The alarms are stored as pairs, with the alarm itself as the second part. Taking the first
  // entry is valid because the size was asserted to be one.
  const QEPAlarm& alarm = eventLog.alarms.begin()->second;
  EXPECT_EQ(alarm.handle, CompleteObjectHandle(5, "n"));
  EXPECT_EQ(alarm.firstByte, 1u);
  EXPECT_EQ(alarm.number, 2u);
  EXPECT_EQ(alarm.secondByte, 3u);

  auto* bounded = dynamic_cast<const BoundedObj*>(tree.Find(0x304));
  ASSERT_NE(bounded, nullptr);
  EXPECT_EQ(*bounded->Bounds(), (BoundList{-1.0, 1500.0}));

  auto* enums = dynamic_cast<const EnumObj*>(tree.Find(0x305));
  ASSERT_NE(enums, nullptr);
  EXPECT_EQ(*enums->Options(), (EnumOptions{{0, "Off"}, {1, "Hand"}, {2, "Auto"}}));

  auto* address = dynamic_cast<const AddressRegisterObj*>(tree.Find(0x306));
  ASSERT_NE(address, nullptr);
  EXPECT_EQ(*address->AllowedClasses(), (ClassIdList{23, 24, 21, 500}));

  auto* boolean = dynamic_cast<const BoolObj*>(tree.Find(0x307));
  ASSERT_NE(boolean, nullptr);
  EXPECT_EQ(*boolean->OnName(), "ON");
  // Names and labels are independent: the off state has no name, which gives null, yet it does
  // have a label.
  EXPECT_EQ(boolean->OffName(), nullptr);
  EXPECT_EQ(*boolean->OnLabel(), "On \"1\"");
  EXPECT_EQ(*boolean->OffLabel(), "Off");
  EXPECT_TRUE(boolean->QEPValue()->Bool());

  auto* schedule = dynamic_cast<const RegisterObj*>(tree.Find(0x308));
  const QEPSchedule& s = schedule->QEPValue()->Schedule();
  // 29 February exists in 2000 because the year divides by 400; a calendar that knew just the rule
  // for centuries would refuse it.
  EXPECT_EQ(s.startDate, JulianDayFromDate(2000, 2, 29));
  EXPECT_EQ(s.calendar[2], 3u);
  EXPECT_EQ(s.calendar[3], 0xFFFFFFFFu);
  EXPECT_EQ(s.profiles[0], 10u);
  // An empty list of activities is valid in a schedule that has a calendar and profiles.
  EXPECT_TRUE(s.activities.empty());
  EXPECT_EQ(s.labels[1], "p2");

  const QEPEvent& event = dynamic_cast<const RegisterObj*>(tree.Find(0x309))->QEPValue()->Event();
  EXPECT_EQ(event.priority, 5u);
  EXPECT_EQ(event.secondNumber, 1u);
  EXPECT_EQ(event.firstHandle, CompleteObjectHandle(0x10, "x"));
  EXPECT_EQ(event.firstValue, "v1");
  // A handle written without a name equals one constructed from the number alone.
  EXPECT_EQ(event.secondHandle, CompleteObjectHandle(0x11));
  EXPECT_EQ(event.secondValue, "");

  EXPECT_EQ(
      dynamic_cast<const RegisterObj*>(tree.Find(0x30a))->QEPValue()->HandleArray(),
      (std::vector<CompleteObjectHandle>{CompleteObjectHandle(1), CompleteObjectHandle(2, "n")}));
}

// Parses share nothing: two threads read their own trees at the same time.
TEST(DatParserConcurrent, ParsesRunAtOnce) {
  // Both threads read this one string and neither changes it. It must live until the joins, since
  // the parser takes a view of the text and not a copy.
  std::string text = ReadFile(KT_TEST_DATA_DIR "/dat/all_classes.dat");
  // Failures are counted and not checked on the spot; the totals are compared on the test's own
  // thread once both have ended. An exception that left this function would end the whole process.
  auto work = [&](int& failures) {
    for (int i = 0; i < 50; ++i) {
      // The stream and the tree are local to each round, so whatever the threads could disturb in
      // each other would have to lie inside the parser.
      std::ostringstream diagnostics;
      std::unique_ptr<ObjList> tree = ParseDatTree(text, diagnostics);
      if (tree->Count() != 15u || !diagnostics.str().empty()) ++failures;
    }
  };
  int a = 0, b = 0;
  // std::ref is needed because std::thread copies its arguments, and a copy would not bind to the
  // int reference. Each thread has its own counter, so no lock is needed.
  std::thread t1(work, std::ref(a)), t2(work, std::ref(b));
  t1.join();
  t2.join();
  EXPECT_EQ(a + b, 0);
}

}  // namespace
