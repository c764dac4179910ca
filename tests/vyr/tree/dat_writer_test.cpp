/*
 * Checks the text that DatWriter makes from objects, both by exact lines and by parsing it back.
 * The round trips build or parse an ObjList, write it, read it with ParseDatTree and write it
 * again, then compare texts and single values. A DatWriter remembers what it has written, so calls
 * on one writer depend on each other: a second visit gives a reference, and a refused object must
 * leave neither text nor mark behind.
 */
#include "vyr/tree/dat_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include "tools/zrxmsg.h"
#include "vyr/tree/dat_parser.h"
#include "vyr/tree/dat_text.h"
#include "vyr/tree/moduleobj.h"
#include "vyr/tree/qeptype.h"
#include "vyr/tree/registerclasses.h"

namespace {

// Sets only what the tests need to tell objects apart; the parent stays 0, as the written blocks
// show. The result is moved into an object, so each object needs a call of its own.
VYRObjArgs Args(uint32_t handle, uint32_t classId, const char* name = "n") {
  VYRObjArgs a;
  a.handle = handle;
  a.classId = classId;
  a.name = name;
  return a;
}

// Writes the revision line itself, since WriteDat gives only object blocks. A module may already
// have written later objects inside its own block; without the check on Written these would appear
// again as bare references.
std::string WriteTree(const ObjList& tree) {
  std::ostringstream out;
  out << "REVISION = 1005\n";
  DatWriter writer(out);
  for (const ObjList::Entry& e : tree)
    if (!writer.Written(e.handle)) writer.WriteDat(*e.object);
  return out.str();
}

// Uses a new writer for each call, so the object always comes out as a full block and never as a
// reference.
std::string WriteOne(const VYRObj& obj) {
  std::ostringstream out;
  DatWriter(out).WriteDat(obj);
  return out.str();
}

// Text made by the writer must parse without a single message, so any diagnostic fails the calling
// test, which still gets the tree for its further checks.
std::unique_ptr<ObjList> ReadBack(const std::string& text) {
  std::ostringstream diagnostics;
  std::unique_ptr<ObjList> tree = ParseDatTree(text, diagnostics);
  EXPECT_EQ(diagnostics.str(), "");
  return tree;
}

// Binary mode keeps line ends as they are in the file. A file that can't be opened gives an empty
// string, not an error.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A tree read from the fixture and written again reads back as the same tree: writing it a second
// time gives the same text.
TEST(DatWriter, FixtureRoundTrip) {
  std::ostringstream diagnostics;
  std::unique_ptr<ObjList> tree =
      ParseDatTree(ReadFile(KT_TEST_DATA_DIR "/dat/all_classes.dat"), diagnostics);
  std::string first = WriteTree(*tree);
  std::unique_ptr<ObjList> again = ReadBack(first);
  // An object lost in the first writing would be missing from both texts, which would then still
  // be equal; the count finds it.
  EXPECT_EQ(again->Count(), tree->Count());
  EXPECT_EQ(WriteTree(*again), first);
}

// Objects built in code, with the values that a careless writer loses: large and negative
// numbers, floats, texts with quotes, backslashes and line feeds, 64-bit record times.
TEST(DatWriter, RoundTripOfEveryClass) {
  ObjList tree;
  {
    // Handle and parent have the top bit set, so they come back wrong if they are read as signed
    // 32-bit numbers.
    VYRObjArgs a = Args(0xFFFFFFF0u, 1, "with \"quotes\" \\ and\nlines");
    a.label = ZRString("label");
    a.comment = ZRString("c \\");
    a.descriptors = std::make_unique<DescriptorList>(DescriptorList{"plain", "q\"", "b\\"});
    a.securityLevels = std::make_unique<SecurityLevelTable>(SecurityLevelTable{{1, 0xFFFFFFFFu}});
    a.parent = 0x80000000u;
    tree.Insert(std::make_unique<VYRObj>(std::move(a)));
  }
  // The value already holds quotes and backslashes escaped for its own notation. The writer must
  // escape them once more and the parser must take off just that outer layer.
  ZRString value("(StringType) \"a \\\"quoted\\\" text\\\\\"");
  tree.Insert(std::make_unique<RegisterObj>(Args(2, 23), &value, 0xFFFFFFFFu));
  // An empty value is not the same as none: it has to come back as an empty string and not as a
  // null pointer.
  ZRString empty("");
  tree.Insert(std::make_unique<RegisterObj>(Args(3, 23), &empty, 0));
  {
    auto qep = std::make_unique<QEPType>(QEPType::kArrayLogRecord);
    QEPLogRecord r;
    r.number = 7;
    r.time = -5;
    // 0.1f and 1/3 have no exact decimal form, so they return bit for bit only if enough digits
    // are written.
    QEPType f(QEPType::kF);
    f.SetFloat(0.1f);
    r.values.push_back(std::move(f));
    QEPType d(QEPType::kD);
    d.SetDouble(1.0 / 3);
    r.values.push_back(std::move(d));
    QEPType s(QEPType::kS);
    s.SetSigned(-7);
    r.values.push_back(std::move(s));
    // This record has no values, and its time of 2^40 needs more than 32 bits.
    QEPLogRecord late;
    late.time = int64_t{1} << 40;
    qep->ArrayLogRecord().records.push_back(std::move(r));
    qep->ArrayLogRecord().records.push_back(std::move(late));
    tree.Insert(std::make_unique<LogRegisterObj>(Args(4, 30), nullptr, 0, std::move(qep), 3, 4, 5));
  }
  {
    auto qep = std::make_unique<QEPType>(QEPType::kSchedule);
    // Only the first calendar word is changed. The second keeps its default of all ones, which is
    // checked after reading.
    qep->Schedule().calendar[0] = 0x7FFFFFFF;
    qep->Schedule().activities = {1, 2};
    qep->Schedule().labels[0] = "L";
    tree.Insert(std::make_unique<RegisterObj>(Args(5, 23), nullptr, 0, std::move(qep)));
  }
  tree.Insert(std::make_unique<BoundedObj>(Args(6, 24), nullptr, 0, nullptr,
                                           std::make_unique<BoundList>(BoundList{0.1, -HUGE_VAL})));
  tree.Insert(std::make_unique<EnumObj>(
      Args(7, 22), nullptr, 0, nullptr,
      std::make_unique<EnumOptions>(EnumOptions{{0, "a \"b\""}, {0xFFFFFFFFu, "c"}})));
  tree.Insert(std::make_unique<AddressRegisterObj>(
      Args(8, 49), nullptr, 0, nullptr, std::make_unique<ClassIdList>(ClassIdList{23, 999})));
  {
    // One name is set, one label is empty and the other two texts stay unset, so the test covers
    // all three states.
    BoolTexts texts;
    texts.onName = ZRString("on \"x\"");
    texts.offLabel = ZRString("");
    tree.Insert(std::make_unique<BoolObj>(Args(9, 21), nullptr, 0, nullptr, std::move(texts)));
  }
  {
    CalendarTexts texts;
    texts.profileNames = ZRString("(StringArrayType) { \"a\\\\\" }");
    tree.Insert(std::make_unique<CalendarObj>(Args(10, 46), 3, nullptr, 4, std::move(texts)));
  }
  {
    ModuleArgs m;
    // INT32_MIN has a magnitude one larger than INT32_MAX, so a reader that takes the digits as a
    // 32-bit number before the sign would overflow.
    m.state = INT32_MIN;
    m.setupCounter = 0xFFFFFFFFu;
    m.updatePeriod = ZRString("\"5\"");
    // One handle is plain and zero, the other carries a node name, which uses a hyphen and a dot
    // besides letters and digits.
    m.inputs = std::make_unique<CompleteHandleList>(
        CompleteHandleList{CompleteObjectHandle(0), CompleteObjectHandle(0xABCDEF01u, "node-1.x")});
    // Object 2 is in the tree, while 0x99 names no object in it and can only be written as a
    // reference.
    m.outputs = std::make_unique<HandleList>(HandleList{2, 0x99});
    m.inputNames = std::make_unique<NameList>(NameList{"n \"1\"", ""});
    m.inputClasses = std::make_unique<InputClassesList>();
    m.inputClasses->Append({5, 6, 3, 23, 999});
    ManagerArgs g;
    g.managedClass = 12345;
    g.collectiveState = -1;
    tree.Insert(std::make_unique<ManagerObj>(Args(11, 2000), std::move(m), g));
  }

  std::string text = WriteTree(tree);
  std::unique_ptr<ObjList> back = ReadBack(text);
  ASSERT_EQ(back->Count(), tree.Count());
  EXPECT_EQ(WriteTree(*back), text);

  // Equal texts don't prove that nothing was lost, since a field left out in both writings would
  // go unnoticed. The values are therefore compared with those put in above.
  const VYRObj* root = back->Find(0xFFFFFFF0u);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->GetName(), "with \"quotes\" \\ and\nlines");
  EXPECT_EQ(root->GetComment(), "c \\");
  EXPECT_EQ(root->ParentHandle(), 0x80000000u);
  EXPECT_EQ(*root->Descriptors(), (DescriptorList{"plain", "q\"", "b\\"}));
  EXPECT_EQ(root->GetSecurityLevel(1), 0xFFFFFFFFu);
  EXPECT_EQ(*dynamic_cast<const RegisterObj*>(back->Find(2))->ValueText(), value);
  EXPECT_EQ(dynamic_cast<const RegisterObj*>(back->Find(2))->Time(), 0xFFFFFFFFu);
  EXPECT_EQ(*dynamic_cast<const RegisterObj*>(back->Find(3))->ValueText(), "");

  const QEPArrayLogRecord& log =
      dynamic_cast<const RegisterObj*>(back->Find(4))->QEPValue()->ArrayLogRecord();
  ASSERT_EQ(log.records.size(), 2u);
  EXPECT_EQ(log.records[0].time, -5);
  EXPECT_EQ(log.records[0].values[0].Float(), 0.1f);
  EXPECT_EQ(log.records[0].values[1].Double(), 1.0 / 3);
  EXPECT_EQ(log.records[0].values[2].Signed(), -7);
  EXPECT_EQ(log.records[1].time, int64_t{1} << 40);

  const QEPSchedule& s = dynamic_cast<const RegisterObj*>(back->Find(5))->QEPValue()->Schedule();
  EXPECT_EQ(s.calendar[0], 0x7FFFFFFFu);
  EXPECT_EQ(s.calendar[1], 0xFFFFFFFFu);
  EXPECT_EQ(s.activities, (std::vector<uint32_t>{1, 2}));

  EXPECT_EQ(*dynamic_cast<const BoundedObj*>(back->Find(6))->Bounds(), (BoundList{0.1, -HUGE_VAL}));
  EXPECT_EQ(*dynamic_cast<const EnumObj*>(back->Find(7))->Options(),
            (EnumOptions{{0, "a \"b\""}, {0xFFFFFFFFu, "c"}}));
  EXPECT_EQ(*dynamic_cast<const AddressRegisterObj*>(back->Find(8))->AllowedClasses(),
            (ClassIdList{23, 999}));
  auto* boolean = dynamic_cast<const BoolObj*>(back->Find(9));
  EXPECT_EQ(*boolean->OnName(), "on \"x\"");
  // The name that was never set comes back as null, the label set to an empty text as an empty
  // text.
  EXPECT_EQ(boolean->OffName(), nullptr);
  EXPECT_EQ(*boolean->OffLabel(), "");
  EXPECT_EQ(*dynamic_cast<const CalendarObj*>(back->Find(10))->Texts().profileNames,
            "(StringArrayType) { \"a\\\\\" }");
  auto* manager = dynamic_cast<const ManagerObj*>(back->Find(11));
  EXPECT_EQ(manager->State(), INT32_MIN);
  EXPECT_EQ(manager->SetupCounter(), 0xFFFFFFFFu);
  EXPECT_EQ(*manager->UpdatePeriod(), "\"5\"");
  EXPECT_EQ((*manager->Inputs())[1], CompleteObjectHandle(0xABCDEF01u, "node-1.x"));
  EXPECT_EQ(*manager->Outputs(), (HandleList{2, 0x99}));
  EXPECT_EQ(*manager->InputNames(), (NameList{"n \"1\"", ""}));
  EXPECT_EQ(manager->InputClasses()->Entries(),
            (std::vector<InputClassesList::Entry>{{5, 6, 3, 23, 999}}));
  EXPECT_EQ(manager->ManagedClass(), 12345u);
  EXPECT_EQ(manager->CollectiveState(), -1);
}

TEST(DatWriter, BlockLines) {
  VYRObj bare(Args(0x1f, 1, "x"));
  // The number in angle brackets is the length of the name that follows. Label, comment and the
  // other unset parts get no line.
  EXPECT_EQ(WriteOne(bare), "saved_as_VYR\n0x1f\nclassid = VYR\nparent = 0x0\nname = <1>x\n");

  // Unset texts are written as void and not left out, so each one keeps its place in the pair.
  BoolObj boolean(Args(2, 21), nullptr, 0, nullptr, BoolTexts{});
  EXPECT_TRUE(WriteOne(boolean).ends_with(
      "name = <1>n\nboolnames = {void void}\nbooloptions = {void void}\n"));

  BoundedObj bounded(Args(3, 24), nullptr, 0, nullptr, std::make_unique<BoundList>());
  std::string b = WriteOne(bounded);
  // The expected line is exactly 20 characters long with its line feed, so it must be the last of
  // the block.
  EXPECT_EQ(b.substr(b.size() - 20), "boundsoptions = { }\n");

  // A register of a security module keeps its value out of files, not its time.
  ZRString v("(UnsignedType)5");
  std::string sec = WriteOne(RegisterObj(Args(4, 23, "SEC1"), &v, 9));
  EXPECT_EQ(sec.find("value"), std::string::npos);
  EXPECT_NE(sec.find("time = 9\n"), std::string::npos);

  // Input classes of the short form are written in the full one.
  ModuleArgs m;
  m.inputClasses = std::make_unique<InputClassesList>();
  // The first entry holds only class ids and gets the range 1 to 1. The empty one gets the same
  // range but is pre_programmed. The third already names a range, 1 to 2, and has no classes.
  m.inputClasses->Append({23, 24});
  m.inputClasses->Append({});
  m.inputClasses->Append({1, 2, 7});
  std::string mod = WriteOne(ModuleObj(Args(5, 500), std::move(m)));
  EXPECT_NE(mod.find("inputclasses = \n{\n"
                     "{\nstart_range = 1\nend_range = 1\ninput_type = local_only\n"
                     "Numeric_Register\nNumericBounded_Register\n}\n"
                     "{\nstart_range = 1\nend_range = 1\ninput_type = pre_programmed\n}\n"
                     "{\nstart_range = 1\nend_range = 2\ninput_type = local_only\n}\n}\n"),
            std::string::npos)
      << mod;
}

TEST(DatWriter, ValuePieces) {
  std::string text;
  for (int i = 0; i < 13; ++i) text += "abcdefghi ";
  ASSERT_EQ(text.size(), 130u);
  std::vector<std::string> pieces = SplitQuotedPieces(text);
  ASSERT_EQ(pieces.size(), 2u);
  // Blanks stand at the characters 10, 20 and so on. The one at 60 comes too early, so the cut
  // falls behind the one at 70 and leaves 60 characters for the second piece.
  EXPECT_EQ(pieces[0].size(), 70u);  // the first blank at the 62nd character or later ends it
  EXPECT_EQ(JoinQuotedPieces(pieces), text);

  // A line feed also ends a piece and stays in it as an escape. One at the very end opens no
  // further empty piece, and an empty text gives no piece.
  EXPECT_EQ(SplitQuotedPieces("ab\ncd"), (std::vector<std::string>{"ab\\n", "cd"}));
  EXPECT_EQ(SplitQuotedPieces("a\"b\\"), (std::vector<std::string>{"a\\\"b\\\\"}));
  EXPECT_EQ(SplitQuotedPieces("ab\n"), (std::vector<std::string>{"ab\\n"}));
  EXPECT_TRUE(SplitQuotedPieces("").empty());
  EXPECT_EQ(JoinQuotedPieces({"ab\\n", "cd"}), "ab\ncd");
  // An unknown escape, a backslash with nothing behind it and a raw line feed are refused rather
  // than passed through.
  EXPECT_THROW(UnquotePiece("a\\t"), NotQuotable);
  EXPECT_THROW(UnquotePiece("a\\"), NotQuotable);
  EXPECT_THROW(UnquotePiece("a\nb"), NotQuotable);

  // The braces matter: with parentheses this line would declare a function that takes a parameter
  // named text.
  ZRString value{std::string_view(text)};
  std::string written = WriteOne(RegisterObj(Args(1, 23), &value, 0));
  // Later pieces are indented by eight blanks, the width of "value = ", so that the quotes line
  // up.
  EXPECT_NE(written.find("value = \"" + pieces[0] + "\"\n        \"" + pieces[1] + "\"\n"),
            std::string::npos);
}

// An object is written once; later visits are one-line references, and a module nests the
// objects of its lists that its tree holds.
TEST(DatWriter, ReferencesAndNesting) {
  ObjList tree;
  ModuleArgs m;
  // The three handles take three paths: 2 is in the tree and is nested in full, 3 is not there,
  // and 1 is the module itself. The module must count as written before its lists are, or it would
  // nest itself without end.
  m.outputs = std::make_unique<HandleList>(HandleList{2, 3, 1});
  tree.Insert(std::make_unique<ModuleObj>(Args(1, 500), std::move(m)));
  tree.Insert(std::make_unique<VYRObj>(Args(2, 1)));

  std::ostringstream out;
  DatWriter writer(out);
  writer.WriteDat(*tree.Find(1));
  writer.WriteDat(*tree.Find(2));
  EXPECT_EQ(out.str(),
            "saved_as_Module\n0x1\nclassid = VYR_Module\nparent = 0x0\nname = <1>n\n"
            "outputs = \n{\nsaved_as_VYR\n0x2\nclassid = VYR\nparent = 0x0\nname = <1>n\n"
            "0x3\n0x1\n}\nsetupcount = 0\nstate = 0\n0x2\n");
}

// Modules nested deeper than the parser's stack allows are written as references, and the tree
// written object by object still reads back whole.
TEST(DatWriter, DeepNestingStaysReadable) {
  ObjList tree;
  // Each module lists the next one, so writing the first would nest the whole chain. The last
  // lists 15, which no object has.
  for (uint32_t h = 1; h <= 14; ++h) {
    ModuleArgs m;
    m.outputs = std::make_unique<HandleList>(HandleList{h + 1});
    tree.Insert(std::make_unique<ModuleObj>(Args(h, 500), std::move(m)));
  }
  std::ostringstream out;
  out << "REVISION = 1005\n";
  DatWriter writer(out);
  // Where the writer stops nesting, the next module is still unwritten, and a later turn of this
  // loop starts a new block with it.
  for (uint32_t h = 1; h <= 14; ++h)
    if (!writer.Written(h)) writer.WriteDat(*tree.Find(h));
  std::unique_ptr<ObjList> back;
  ASSERT_NO_THROW(back = ReadBack(out.str())) << out.str();
  EXPECT_EQ(back->Count(), 14u);
}

// What the format cannot hold is refused before anything is written, and the writer goes on.
TEST(DatWriter, RefusalsWriteNothing) {
  VYRObjArgs levels = Args(1, 1);
  // Each object below breaks one rule: a level table with the key 4444, a node name with a blank,
  // a bound list with a single value.
  levels.securityLevels = std::make_unique<SecurityLevelTable>(SecurityLevelTable{{4444, 1}});
  ModuleArgs badNode;
  badNode.inputs =
      std::make_unique<CompleteHandleList>(CompleteHandleList{CompleteObjectHandle(5, "a node")});

  ObjList tree;
  tree.Insert(std::make_unique<BoundedObj>(Args(2, 24), nullptr, 0, nullptr,
                                           std::make_unique<BoundList>(BoundList{1.0})));
  tree.Insert(std::make_unique<VYRObj>(std::move(levels)));
  tree.Insert(std::make_unique<ModuleObj>(Args(3, 500), std::move(badNode)));
  ModuleArgs holder;
  // Object 4 can be written and object 2 can't. As 4 comes first in the list, the module must be
  // checked with its nested objects before the first line goes out.
  holder.outputs = std::make_unique<HandleList>(HandleList{4, 2});
  tree.Insert(std::make_unique<ModuleObj>(Args(6, 500), std::move(holder)));
  tree.Insert(std::make_unique<VYRObj>(Args(4, 1)));
  // A start date that is no valid date has the day number 0, which no date text reads back as.
  auto schedule = std::make_unique<QEPType>(QEPType::kSchedule);
  schedule->Schedule().startDate = JulianDayFromDate(2001, 2, 29);
  tree.Insert(std::make_unique<RegisterObj>(Args(7, 23), nullptr, 0, std::move(schedule)));

  std::ostringstream out;
  DatWriter writer(out);
  // One writer serves all the calls, so the stream must still be empty after each refusal.
  for (uint32_t h : {1u, 2u, 3u, 6u, 7u}) {
    SCOPED_TRACE(h);
    EXPECT_THROW(writer.WriteDat(*tree.Find(h)), ZRXmsg);
    EXPECT_EQ(out.str(), "");
  }
  // If the refused module had left a mark on 4, the call below would give only the reference 0x4
  // and the object would be missing from the output.
  EXPECT_FALSE(writer.Written(6));
  EXPECT_FALSE(writer.Written(4));
  writer.WriteDat(*tree.Find(4));
  EXPECT_EQ(out.str(), "saved_as_VYR\n0x4\nclassid = VYR\nparent = 0x0\nname = <1>n\n");
}

}  // namespace
