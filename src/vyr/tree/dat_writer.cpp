/*
 * Writes objects as .dat blocks, nesting a module's outputs and set-ups inside its own block.
 * WriteDat collects the text in a buffer; WriteObject first runs WritableCheck over the object,
 * then writes the keyword line and lets DatBlockLines add the rest. For a module, DatBlockLines
 * calls back into WriteMembers, which either recurses into WriteObject or writes a bare handle.
 * The set of written handles lasts across calls, so an object gets its full block once and is a
 * handle line from then on.
 */
#include "vyr/tree/dat_writer.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <iomanip>
#include <sstream>
#include <string>

#include "tools/zrxmsg.h"
#include "vyr/tree/classtables.h"
#include "vyr/tree/dat_parser.h"
#include "vyr/tree/dat_text.h"
#include "vyr/tree/moduleobj.h"
#include "vyr/tree/objlist.h"
#include "vyr/tree/qeptype.h"
#include "vyr/tree/registerclasses.h"
#include "vyr/tree/vyrobj_visitor.h"

namespace {

struct ClassKeyword {
  const char* className;
  const char* keyword;
};

// Keyed by the exact text of ClassName(), without regard to base classes: a class with no row here
// is saved under the fallback of DatSavedAsKeyword. The scanner's keyword table must know each
// keyword used here, or the text will not read back.
constexpr ClassKeyword kKeywords[] = {
    {"VYRObj", "saved_as_VYR"},
    {"ModuleObj", "saved_as_Module"},
    {"ManagerObj", "saved_as_Manager"},
    {"RegisterObj", "saved_as_Register"},
    {"CalendarObj", "saved_as_CalendarRegister"},
    {"ArrayRegisterObj", "saved_as_ArrayRegister"},
    {"LogRegisterObj", "saved_as_LogRegister"},
    {"EventLogRegisterObj", "saved_as_EventLogRegister"},
    {"BoundedObj", "saved_as_NumericBoundedRegister"},
    {"EnumObj", "saved_as_EnumeratedRegister"},
    {"AddressRegisterObj", "saved_as_AddressRegister"},
    {"BoolObj", "saved_as_BooleanRegister"},
};

// Hexadecimal numbers always carry "0x", so that the scanner does not read them as decimal.
std::string Hex(uint32_t v) {
  // The prefix and the at most 8 digits of a 32-bit number fit with room to spare, so the
  // conversion cannot fail. 16 becomes "0x10"; a bare "10" would read back as ten.
  char buf[16] = "0x";
  auto [end, ec] = std::to_chars(buf + 2, buf + sizeof buf, v, 16);
  return std::string(buf, end);
}

std::string ClassText(uint32_t classId) {
  const NameIdRow* row = FindRowById(classId, ClassNameTable(), ClassNameRowCount());
  // An id without a name is written as its decimal number, so the line is not left empty.
  return row ? row->name : std::to_string(classId);
}

// The shortest text that reads back as the same double, with a point or an exponent so that it
// scans as a floating literal; infinities and NaNs as their signed keywords.
std::string FloatText(double v) {
  if (std::isnan(v)) return std::signbit(v) ? "-NAN" : "+NAN";
  if (std::isinf(v)) return v < 0 ? "-INF" : "+INF";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  std::string text(buf, end);
  // 3 comes out as "3" and becomes "3.0"; a form such as "1e+22" already scans as a float and is
  // left alone.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

// An empty name passes: Module then writes the handle with no at sign.
bool IsNodeName(const ZRString& name) {
  for (char c : name.View())
    if (!IsDatNodeChar(c)) return false;
  return true;
}

// The key and the text's pieces, aligned under the first. Pieces of a text with a double quote or
// a backslash go as counted strings: a quoted piece ending in an escaped backslash would not be
// closed by its quote. An empty text is one empty piece.
void WritePieces(std::ostream& out, const char* key, const ZRString& text) {
  std::vector<std::string> pieces = SplitQuotedPieces(text.View());
  // Without this an empty text would leave the key with nothing after it; now it is written as "",
  // distinct from an absent text, which has no line.
  if (pieces.empty()) pieces.emplace_back();
  // Decided over the whole text, so all its pieces share one form. The pieces stay escaped inside
  // counted strings and the count includes the backslashes: a text of a and a double quote is
  // written as <3>a\".
  bool counted = text.View().find_first_of("\"\\") != std::string_view::npos;
  std::string indent(std::strlen(key), ' ');
  out << key;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) out << indent;
    if (counted)
      WriteDatCountedString(out, pieces[i]);
    else
      out << '"' << pieces[i] << '"';
    out << '\n';
  }
}

void WriteOptionalPieces(std::ostream& out, const char* key, const std::optional<ZRString>& text) {
  if (text) WritePieces(out, key, *text);
}

// The deepest nesting of values inside the value, itself counted.
uint32_t ValueLevels(const QEPType& v) {
  const QEPArrayLogRecord* log = nullptr;
  if (v.Kind() == QEPType::kArrayLogRecord) log = &v.ArrayLogRecord();
  if (v.Kind() == QEPType::kEventLog) log = &v.EventLog().log;
  uint32_t inner = 0;
  if (log) {
    for (const QEPLogRecord& r : log->records)
      for (const QEPType& value : r.values) inner = std::max(inner, ValueLevels(value));
  }
  return inner + 1;
}

// Whether the value block reads back as itself. A schedule's start date is written as a civil
// date, which reads back only for the day numbers of valid dates from the year 100 on.
bool ValueWritable(const QEPType& v) {
  const QEPArrayLogRecord* log = nullptr;
  switch (v.Kind()) {
    case QEPType::kSchedule: {
      int32_t year, month, day;
      DateFromJulianDay(v.Schedule().startDate, year, month, day);
      // Converting to a date and back must give the same day number; a day for which the
      // conversion does not return is refused along with the early years.
      return year >= 100 && JulianDayFromDate(year, month, day) == v.Schedule().startDate;
    }
    case QEPType::kArrayLogRecord:
      log = &v.ArrayLogRecord();
      break;
    case QEPType::kEventLog:
      log = &v.EventLog().log;
      break;
    default:
      return true;
  }
  // Logs carry values of their own, so one unwritable schedule deep inside makes the whole block
  // unwritable.
  for (const QEPLogRecord& r : log->records)
    for (const QEPType& value : r.values)
      if (!ValueWritable(value)) return false;
  return true;
}

[[noreturn]] void RefuseToWrite(const char* what, const VYRObj& o) {
  throw ZRXmsg(ZRString(std::string_view(std::string("Cannot write the ") + what + " of handle " +
                                         Hex(o.Handle()) + " as .dat text")));
}

// Refuses, before anything is written, what the format cannot hold.
class WritableCheck : public VYRObjVisitor {
 public:
  void Visit(const RegisterObj& o) override {
    VYRObjVisitor::Visit(o);
    // Matches the choice in DatBlockLines::Register: when there is a value text the block is not
    // written, so its content does not matter.
    if (!o.ValueText() && o.QEPValue() && !ValueWritable(*o.QEPValue()))
      RefuseToWrite("value block", o);
  }
  void Visit(const VYRObj& o) override {
    if (!o.SecurityLevels()) return;
    for (const auto& [method, level] : *o.SecurityLevels()) {
      // DatBlockLines::Head uses the row of each method without testing it for null, and this
      // check is what guarantees that the row exists.
      if (!FindRowById(method, MethodNameTable(), MethodNameRowCount()))
        RefuseToWrite("security levels", o);
    }
  }
  void Visit(const BoundedObj& o) override {
    VYRObjVisitor::Visit(o);
    // Bounds are a pair or an empty list; absent bounds are fine too and give no line.
    if (o.Bounds() && o.Bounds()->size() != 0 && o.Bounds()->size() != 2)
      RefuseToWrite("bounds", o);
  }
  void Visit(const ModuleObj& o) override {
    VYRObjVisitor::Visit(o);
    if (!o.Inputs()) return;
    for (const CompleteObjectHandle& h : *o.Inputs()) {
      // The name is written bare after the at sign, so the scanner would end it at the first
      // character outside the node set and read the rest as other tokens.
      if (!IsNodeName(h.NodeName())) RefuseToWrite("inputs", o);
    }
  }
};

}  // namespace

// The lines of one block after its keyword line; each class writes its base's lines first.
class DatBlockLines : public VYRObjVisitor {
 public:
  DatBlockLines(DatWriter& writer, std::ostream& out) : mWriter(writer), mOut(out) {}

  void Visit(const VYRObj& o) override { Head(o); }
  void Visit(const RegisterObj& o) override {
    Head(o);
    Register(o);
  }
  void Visit(const CalendarObj& o) override {
    Head(o);
    Register(o);
    WriteOptionalPieces(mOut, "calendar_value = ", o.Texts().calendarValue);
    WriteOptionalPieces(mOut, "profile_value = ", o.Texts().profileValue);
    WriteOptionalPieces(mOut, "profile_names = ", o.Texts().profileNames);
    WriteOptionalPieces(mOut, "profile_labels = ", o.Texts().profileLabels);
    mOut << "activity_depth = " << std::to_string(o.ActivityDepth()) << '\n';
  }
  void Visit(const ArrayRegisterObj& o) override {
    Head(o);
    Register(o);
    Array(o);
  }
  void Visit(const LogRegisterObj& o) override {
    Head(o);
    Register(o);
    Array(o);
    mOut << "position = " << std::to_string(o.Position()) << '\n';
  }
  void Visit(const EventLogRegisterObj& o) override {
    Head(o);
    Register(o);
    Array(o);
    mOut << "position = " << std::to_string(o.Position()) << '\n';
    mOut << "alarm_rollover = " << std::to_string(o.AlarmRollover()) << '\n';
  }
  void Visit(const BoundedObj& o) override {
    Head(o);
    Register(o);
    // Absent bounds give no line, while an empty list gives "{ }", so the two stay distinct.
    if (!o.Bounds()) return;
    mOut << "boundsoptions = { ";
    for (double b : *o.Bounds()) mOut << FloatText(b) << ' ';
    mOut << "}\n";
  }
  void Visit(const EnumObj& o) override {
    Head(o);
    Register(o);
    if (!o.Options()) return;
    mOut << "enumoptions = {";
    for (const auto& [ordinal, text] : *o.Options()) {
      WriteDatString(mOut, text.View());
      mOut << " = " << std::to_string(ordinal) << ' ';
    }
    mOut << "}\n";
  }
  void Visit(const AddressRegisterObj& o) override {
    Head(o);
    Register(o);
    if (!o.AllowedClasses()) return;
    mOut << "allowedclasses = \n{\n";
    const ClassIdList& classes = *o.AllowedClasses();
    // The first three entries are written as plain numbers even when the class has a name; from
    // the fourth on the name is used where there is one.
    for (size_t i = 0; i < classes.size(); ++i)
      mOut << (i < 3 ? std::to_string(classes[i]) : ClassText(classes[i])) << '\n';
    mOut << "}\n";
  }
  void Visit(const BoolObj& o) override {
    Head(o);
    Register(o);
    // The order is fixed, on before off, since nothing in the text tells the two apart.
    mOut << "boolnames = {";
    BoolText(o.OnName());
    mOut << ' ';
    BoolText(o.OffName());
    mOut << "}\nbooloptions = {";
    BoolText(o.OnLabel());
    mOut << ' ';
    BoolText(o.OffLabel());
    mOut << "}\n";
  }
  void Visit(const ModuleObj& o) override {
    Head(o);
    Module(o);
  }
  void Visit(const ManagerObj& o) override {
    Head(o);
    Module(o);
    mOut << "managedclass = " << ClassText(o.ManagedClass()) << '\n';
    // Left out at zero, unlike the state and capacity below, which are written at any value.
    if (o.AggregateSetupCounter() != 0)
      mOut << "aggregate_setup_counter = " << std::to_string(o.AggregateSetupCounter()) << '\n';
    mOut << "collective_state = " << std::to_string(o.CollectiveState()) << '\n';
    mOut << "capacity = " << std::to_string(o.Capacity()) << '\n';
  }

 private:
  void Head(const VYRObj& o) {
    // The handle stands alone on the line after the keyword, with no key of its own.
    mOut << Hex(o.Handle()) << '\n';
    mOut << "classid = " << ClassText(o.ClassId()) << '\n';
    mOut << "parent = " << Hex(o.ParentHandle()) << '\n';
    mOut << "name = ";
    // Counted, so that quotes, backslashes and line feeds in a name need no escaping.
    WriteDatCountedString(mOut, o.Name().View());
    mOut << '\n';
    // An empty label that is present is still written, as <0>, whereas an empty comment further
    // down is dropped.
    if (o.HasLabel()) {
      mOut << "label = ";
      WriteDatCountedString(mOut, o.GetLabel().View());
      mOut << '\n';
    }
    if (o.SecurityLevels()) {
      mOut << "securitylevels =\n{\n";
      for (const auto& [method, level] : *o.SecurityLevels()) {
        const NameIdRow* row = FindRowById(method, MethodNameTable(), MethodNameRowCount());
        mOut << row->name << ' ' << std::to_string(level) << '\n';
      }
      mOut << "}\n";
    }
    if (o.Descriptors()) {
      mOut << "descriptors = { ";
      for (const ZRString& d : *o.Descriptors()) {
        WriteDatString(mOut, d.View());
        mOut << ' ';
      }
      mOut << "}\n";
    }
    if (!o.GetComment().IsEmpty()) {
      mOut << "comment = ";
      WriteDatCountedString(mOut, o.GetComment().View());
      mOut << '\n';
    }
  }

  void Register(const RegisterObj& o) {
    if (o.ValueText()) {
      // The text of a security module register is withheld. Because this sits inside the outer
      // branch, such a register does not fall through to the value block either, so nothing of its
      // value reaches the output.
      if (!o.IsSecurityModuleRegister()) WritePieces(mOut, "value = ", *o.ValueText());
    } else if (o.QEPValue()) {
      mOut << "value =\n{\n";
      // Numbers in either base read back: hexadecimal ones show their prefix. Floating values
      // keep every digit and their point.
      std::ios::fmtflags flags = mOut.flags();
      std::streamsize precision = mOut.precision();
      // 17 significant digits are enough to restore any double exactly. The settings are put back
      // afterwards because the enclosing blocks go on writing to the same stream.
      mOut << std::dec << std::showbase << std::showpoint << std::setprecision(17);
      o.QEPValue()->Print(mOut, 1);
      mOut.flags(flags);
      mOut.precision(precision);
      mOut << "}\n";
    }
    if (o.Time() != 0) mOut << "time = " << std::to_string(o.Time()) << '\n';
  }

  void Array(const ArrayRegisterObj& o) {
    mOut << "depth = " << std::to_string(o.Depth()) << '\n';
    mOut << "rollover = " << std::to_string(o.Rollover()) << '\n';
  }

  void BoolText(const ZRString* text) {
    // The keyword tells a missing text from an empty one, which is written as <0>.
    if (text)
      WriteDatCountedString(mOut, text->View());
    else
      mOut << "void";
  }

  void Module(const ModuleObj& o) {
    if (o.Inputs()) {
      mOut << "inputs = \n{";
      // Inputs are references only: they are written as handles and not nested, even when the tree
      // holds the object.
      for (const CompleteObjectHandle& h : *o.Inputs()) {
        mOut << '\n' << Hex(h.Handle());
        if (!h.NodeName().IsEmpty()) mOut << '@' << h.NodeName().View();
      }
      mOut << "\n}\n";
    }
    // Nested blocks come out here, in the middle of the module's own lines; its counters and state
    // follow after the inner blocks are closed.
    if (o.Outputs()) mWriter.WriteMembers(mOut, "outputs = \n{\n", o, *o.Outputs());
    if (o.Setups()) mWriter.WriteMembers(mOut, "setups = \n{\n", o, *o.Setups());
    mOut << "setupcount = " << std::to_string(o.SetupCounter()) << '\n';
    if (o.UpdateCounter() != 0)
      mOut << "updatecount = " << std::to_string(o.UpdateCounter()) << '\n';
    if (o.UpdatePeriod()) {
      mOut << "update_period = ";
      WriteDatString(mOut, o.UpdatePeriod()->View());
      mOut << '\n';
    }
    mOut << "state = " << std::to_string(o.State()) << '\n';
    if (o.InputNames()) {
      mOut << "inputnames = \n{\n";
      for (const ZRString& name : *o.InputNames()) {
        WriteDatCountedString(mOut, name.View());
        mOut << '\n';
      }
      mOut << "}\n";
    }
    if (o.InputClasses()) {
      mOut << "inputclasses = \n{\n";
      // Each description is a braced group of its own inside the list, with the allowed classes
      // one per line behind the range and type.
      for (uint32_t i = 0; i < o.InputClasses()->Count(); ++i) {
        InputClassDescription d = o.InputClasses()->Describe(i);
        mOut << "{\nstart_range = " << std::to_string(d.startRange)
             << "\nend_range = " << std::to_string(d.endRange)
             << "\ninput_type = " << InputTypeText(d.inputType) << '\n';
        for (uint32_t id : d.allowedClasses) mOut << ClassText(id) << '\n';
        mOut << "}\n";
      }
      mOut << "}\n";
    }
  }

  DatWriter& mWriter;
  std::ostream& mOut;
};

const char* DatSavedAsKeyword(const VYRObj& obj) {
  for (const ClassKeyword& k : kKeywords)
    if (std::strcmp(k.className, obj.ClassName()) == 0) return k.keyword;
  return "saved_as_VYR";
}

void WriteDatSavedAs(std::ostream& out, const VYRObj& obj) {
  out << DatSavedAsKeyword(obj) << '\n';
}

void DatWriter::WriteDat(const VYRObj& obj) {
  // The block is built apart, so that a refusal leaves the stream and the written set as they
  // were.
  std::ostringstream block;
  // Holds only the handles added by this call, so a failure takes back these and leaves those of
  // earlier calls in place.
  mAdded.clear();
  try {
    WriteObject(block, obj);
  } catch (...) {
    for (uint32_t h : mAdded) mWritten.erase(h);
    // An exception skips the decrements in WriteObject, so the depth is reset here; otherwise the
    // next call would nest less than it may.
    mDepth = 0;
    throw;
  }
  // Reached only when the whole block, nested objects included, was built.
  mOut << block.str();
}

void DatWriter::WriteObject(std::ostream& out, const VYRObj& obj) {
  // Applies to the top object as well: calling WriteDat again for it writes just its handle line.
  if (Written(obj.Handle())) {
    out << Hex(obj.Handle()) << '\n';
    return;
  }
  WritableCheck check;
  obj.Accept(check);
  WriteDatSavedAs(out, obj);
  // Marked before its lines are written, so a module that lists itself or a module around it gets
  // a handle there instead of endless recursion.
  mWritten.insert(obj.Handle());
  mAdded.push_back(obj.Handle());
  // Counts the open blocks including this one, which WriteMembers relies on when it adds one for
  // the member.
  ++mDepth;
  DatBlockLines lines(*this, out);
  obj.Accept(lines);
  --mDepth;
}

// An output or set-up list: the objects that the module's tree holds are nested where the parse
// stack leaves room for them, every other handle is written alone.
void DatWriter::WriteMembers(std::ostream& out, const char* key, const VYRObj& module,
                             const std::vector<uint32_t>& handles) {
  out << key;
  for (uint32_t handle : handles) {
    // A module outside any tree, or a handle the tree does not know, gives null and is written as
    // a bare handle.
    const VYRObj* member = module.OwningTree() ? module.OwningTree()->Find(handle) : nullptr;
    uint32_t values = 0;
    if (auto* reg = dynamic_cast<const RegisterObj*>(member); reg && reg->QEPValue())
      values = ValueLevels(*reg->QEPValue());
    // With 9 blocks open a plain member needs 2 + 10 * 14 = 142 entries and fits in 150; a
    // register with a one-level value needs 149 and still fits, with two levels 156 and does not.
    // With 10 open even a plain member needs 156. A member left out for this reason is not marked
    // as written, so a later WriteDat can still give it its full block.
    uint32_t entries =
        kDatFileEntries + (mDepth + 1) * kDatObjectEntries + values * kDatValueEntries;
    if (member && !Written(handle) && entries <= kDatMaxStackDepth)
      WriteObject(out, *member);
    else
      out << Hex(handle) << '\n';
  }
  out << "}\n";
}
