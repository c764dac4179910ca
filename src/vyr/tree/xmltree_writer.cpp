/*
 * Writes a tree of objects as nested elements. SaveTreeToXml makes the document and hands
 * WriteObject the object of handle 2, then whatever its passes still find unwritten. WriteObject
 * creates the object's element and sends a ContentWriter through Accept; the Visit overloads of
 * derived classes run their base's overload first. The module overload goes through HandleList
 * back to WriteObject, which nests objects inside output and setup lists. The set of visited
 * handles is shared by this recursion and the passes, so both skip what is already written.
 */
#include "vyr/tree/xmltree_writer.h"

#include <cctype>

#include "tools/uint32dictionary.h"
#include "vyr/tree/classtables.h"
#include "vyr/tree/moduleobj.h"
#include "vyr/tree/registerclasses.h"
#include "vyr/tree/vyrobj_visitor.h"
#include "vyr/tree/xmltree_format.h"

namespace {

using XmlTree::kItemNamespace;
using ZRLDOMHelpers::Node;

// Objects nest two elements deeper per level (the object, then its list). libxml2 refuses to
// read documents deeper than 256 elements, so an object that would nest deeper is written at
// the top level instead and its list names it by handle.
constexpr int kMaxNestedObjects = 100;

// Keeps the 32 bits and reads them as two's complement: 0xFFFFFFFF is written as -1, while values
// up to 0x7FFFFFFF stay as they are.
int32_t Signed(uint32_t v) {
  return static_cast<int32_t>(v);
}

// Finds the four letters at any position, so a longer text that merely contains them counts as
// well.
bool ContainsTrueNoCase(const ZRString& text) {
  const std::string_view s = text.View();
  // The sum is compared because size() - 4 would wrap round for a text shorter than four
  // characters; here such a text is not searched at all.
  for (size_t i = 0; i + 4 <= s.size(); ++i) {
    // tolower is undefined for negative values other than EOF, which a plain char above 0x7F may
    // be, hence the casts.
    if (std::tolower(static_cast<unsigned char>(s[i])) == 't' &&
        std::tolower(static_cast<unsigned char>(s[i + 1])) == 'r' &&
        std::tolower(static_cast<unsigned char>(s[i + 2])) == 'u' &&
        std::tolower(static_cast<unsigned char>(s[i + 3])) == 'e')
      return true;
  }
  return false;
}

class TreeWriter {
 public:
  TreeWriter(Platform::XmlDocument& doc, const ObjList& tree) : mDoc(doc), mTree(tree) {}

  void WriteObject(const Node& parent, const VYRObj& obj, int depth);
  bool Visited(uint32_t handle) const { return mVisited.Contains(handle); }
  // Comparing counts is enough because the objects written come from mTree itself. It relies on
  // Handle() being the key under which the tree holds the object: WriteObject records the former,
  // the passes look up the latter.
  bool AllVisited() const { return mVisited.Count() == mTree.Count(); }

  Node Element(const Node& parent, const char* name) {
    return ZRLDOMHelpers::AddElement(parent, mDoc, name, kItemNamespace);
  }
  template <class T>
  Node Element(const Node& parent, const char* name, const T& value) {
    return ZRLDOMHelpers::AddElementWithValue(parent, mDoc, name, kItemNamespace, value);
  }
  template <class T>
  void Attribute(const Node& element, const char* name, const T& value) {
    ZRLDOMHelpers::SetAttribute(mDoc, element, name, kItemNamespace, value);
  }
  // Null means no attribute at all; an empty string is still passed on as a value.
  void OptionalAttribute(const Node& element, const char* name, const ZRString* value) {
    if (value) Attribute(element, name, *value);
  }
  void HandleList(const Node& list, const HandleList& handles, int depth);

 private:
  Platform::XmlDocument& mDoc;
  const ObjList& mTree;
  Uint32Dictionary<bool> mVisited{443, true};  // the handles already written
};

// The fields of each class, its base's first.
class ContentWriter : public VYRObjVisitor {
 public:
  ContentWriter(TreeWriter& w, const Node& element, int depth)
      : w(w), mElement(element), mDepth(depth) {}

  // Nesting shows which list reached an object first, not whose child it is, so the parent's
  // handle is written separately.
  void Visit(const VYRObj& o) override {
    w.Attribute(mElement, "t:H", Signed(o.Handle()));
    w.Attribute(mElement, "t:P", Signed(o.ParentHandle()));
    w.Attribute(mElement, "t:N", o.Name());
    w.Attribute(mElement, "t:CI", XmlTree::ClassValueText(o.ClassId()));
    if (o.HasLabel()) w.Attribute(mElement, "t:L", o.GetLabel());
    // A null table writes nothing, but a table that is present and empty leaves an empty t:SL,
    // which keeps the two apart. The other optional lists in this class behave the same way.
    if (const SecurityLevelTable* levels = o.SecurityLevels()) {
      const Node list = w.Element(mElement, "t:SL");
      for (const auto& [method, level] : *levels) {
        const Node entry = w.Element(list, "t:Se");
        w.Attribute(entry, "t:M", XmlTree::MethodNameText(method));
        w.Attribute(entry, "t:Lv", Signed(level));
      }
    }
  }

  void Visit(const RegisterObj& o) override {
    // The cast selects the base's overload. Passing o itself would select this overload again and
    // recurse without end.
    Visit(static_cast<const VYRObj&>(o));
    // One condition guards both forms of the value, so a security module register shows neither
    // t:VS nor t:V.
    if (o.HasValueText() && !o.IsSecurityModuleRegister()) {
      WritePlainValue(o);
      // EscapeText changes its argument, so it gets a copy and the object's text stays untouched.
      ZRString escaped = *o.ValueText();
      ZRLDOMHelpers::EscapeText(escaped);
      w.Element(mElement, "t:V", escaped);
    }
    // Zero is left out, so a register without t:T has time 0.
    if (o.Time() != 0) w.Element(mElement, "t:T", Signed(o.Time()));
  }

  void Visit(const CalendarObj& o) override {
    Visit(static_cast<const RegisterObj&>(o));
    const CalendarTexts& t = o.Texts();
    if (t.calendarValue) w.Element(mElement, "t:CV", *t.calendarValue);
    if (t.profileValue) w.Element(mElement, "t:PV", *t.profileValue);
    if (t.profileNames) w.Element(mElement, "t:PN", *t.profileNames);
    if (t.profileLabels) w.Element(mElement, "t:PL", *t.profileLabels);
    w.Element(mElement, "t:AD", Signed(o.ActivityDepth()));
  }

  void Visit(const ArrayRegisterObj& o) override {
    Visit(static_cast<const RegisterObj&>(o));
    w.Element(mElement, "t:Dp", Signed(o.Depth()));
    w.Element(mElement, "t:R", Signed(o.Rollover()));
  }

  void Visit(const LogRegisterObj& o) override {
    Visit(static_cast<const ArrayRegisterObj&>(o));
    w.Element(mElement, "t:Ps", Signed(o.Position()));
  }

  void Visit(const EventLogRegisterObj& o) override {
    Visit(static_cast<const LogRegisterObj&>(o));
    w.Element(mElement, "t:AR", Signed(o.AlarmRollover()));
  }

  // t:BO is written even without bounds. One bound gives t:LB alone, two give t:LB and t:UB.
  void Visit(const BoundedObj& o) override {
    Visit(static_cast<const RegisterObj&>(o));
    const Node bounds = w.Element(mElement, "t:BO");
    if (const BoundList* b = o.Bounds()) {
      if (!b->empty()) w.Attribute(bounds, "t:LB", (*b)[0]);
      if (b->size() > 1) w.Attribute(bounds, "t:UB", (*b)[1]);
    }
  }

  void Visit(const EnumObj& o) override {
    Visit(static_cast<const RegisterObj&>(o));
    if (const EnumOptions* options = o.Options()) {
      const Node list = w.Element(mElement, "t:EO");
      // Each option carries its ordinal, so a list with ordinals 0 and 5 keeps its gap.
      for (const auto& [ordinal, text] : *options) {
        const Node option = w.Element(list, "t:E");
        w.Attribute(option, "t:EV", text);
        w.Attribute(option, "t:Od", Signed(ordinal));
      }
    }
  }

  void Visit(const AddressRegisterObj& o) override {
    Visit(static_cast<const RegisterObj&>(o));
    if (const ClassIdList* classes = o.AllowedClasses()) {
      const Node list = w.Element(mElement, "t:AC");
      for (uint32_t c : *classes) w.Element(list, "t:CI", XmlTree::ClassValueText(c));
    }
  }

  void Visit(const BoolObj& o) override {
    Visit(static_cast<const RegisterObj&>(o));
    const Node names = w.Element(mElement, "t:BN");
    w.OptionalAttribute(names, "t:On", o.OnName());
    w.OptionalAttribute(names, "t:Of", o.OffName());
    const Node labels = w.Element(mElement, "t:BL");
    w.OptionalAttribute(labels, "t:On", o.OnLabel());
    w.OptionalAttribute(labels, "t:Of", o.OffLabel());
  }

  void Visit(const ModuleObj& o) override {
    Visit(static_cast<const VYRObj&>(o));
    // Inputs are named by handle and, if set, node name; they are never nested here, unlike the
    // outputs and setups below.
    if (const CompleteHandleList* inputs = o.Inputs()) {
      const Node list = w.Element(mElement, "t:IH");
      for (const CompleteObjectHandle& input : *inputs) {
        const Node entry = w.Element(list, "t:CH");
        w.Attribute(entry, "t:H", Signed(input.Handle()));
        if (!input.NodeName().IsEmpty()) w.Attribute(entry, "t:Nd", input.NodeName());
      }
    }
    // Objects reached here are written completely, each by a ContentWriter of its own, before this
    // module's remaining fields follow.
    if (const HandleList* outputs = o.Outputs())
      w.HandleList(w.Element(mElement, "t:OH"), *outputs, mDepth);
    if (const HandleList* setups = o.Setups())
      w.HandleList(w.Element(mElement, "t:SH"), *setups, mDepth);
    if (const NameList* names = o.InputNames()) {
      const Node list = w.Element(mElement, "t:IN");
      for (const ZRString& name : *names) w.Element(list, "t:NI", name);
    }
    if (const InputClassesList* classes = o.InputClasses()) {
      const Node list = w.Element(mElement, "t:IC");
      for (const InputClassesList::Entry& entry : classes->Entries()) WriteBlock(list, entry);
    }
    w.Attribute(mElement, "t:S", o.State());
    if (o.UpdateCounter() != 0) w.Element(mElement, "t:UC", Signed(o.UpdateCounter()));
    w.Attribute(mElement, "t:SC", Signed(o.SetupCounter()));
    if (const ZRString* period = o.UpdatePeriod()) w.Element(mElement, "t:UP", *period);
  }

  void Visit(const ManagerObj& o) override {
    Visit(static_cast<const ModuleObj&>(o));
    w.Attribute(mElement, "t:MC", XmlTree::ClassValueText(o.ManagedClass()));
    w.Attribute(mElement, "t:AS", Signed(o.AggregateSetupCounter()));
    w.Attribute(mElement, "t:CS", o.CollectiveState());
    w.Attribute(mElement, "t:Cp", Signed(o.Capacity()));
  }

 private:
  // "t:VS": the value in the plain form that the register's class calls for, if any.
  void WritePlainValue(const RegisterObj& o) {
    ZRString className;
    CopyClassName(className, FindRowById(o.ClassId(), ClassNameTable(), ClassNameRowCount()));
    ZRString plain;
    if (IsNumericRegisterClass(className)) {
      o.NumericValueText(plain);
    } else if (IsStringRegisterClass(className)) {
      o.StringValueText(plain);
    } else if (IsBooleanRegisterClass(className)) {
      // ValueText() is dereferenced unchecked because the caller has tested HasValueText(). The
      // result is one of two words: "TRUE" gives true, "False" gives false.
      plain = ContainsTrueNoCase(*o.ValueText()) ? "true" : "false";
    } else {
      // A register of another class gets no t:VS and keeps its value in t:V alone.
      return;
    }
    w.Attribute(mElement, "t:VS", plain);
  }

  // An entry of three or more words starts with the values for t:SR, t:ER and the type, and class
  // ids follow: {2, 4, type, a, b} gives t:SR 2, t:ER 4 and two t:C elements.
  void WriteBlock(const Node& list, const InputClassesList::Entry& entry) {
    const Node block = w.Element(list, "t:B");
    const bool full = entry.size() >= 3;
    w.Attribute(block, "t:SR", full ? Signed(entry[0]) : 1);
    w.Attribute(block, "t:ER", full ? Signed(entry[1]) : 1);
    // A shorter entry has no such head and gets 1 for t:SR and t:ER. If empty it is
    // pre-programmed; with one or two words it is local only, and those words are themselves class
    // ids, so the loop below starts at 0.
    const uint32_t type = full ? entry[2] : entry.empty() ? kInputPreProgrammed : kInputLocalOnly;
    w.Attribute(block, "t:LT", ZRString(InputTypeText(type)));
    for (size_t i = full ? 3 : 0; i < entry.size(); ++i)
      w.Element(block, "t:C", XmlTree::ClassValueText(entry[i]));
  }

  TreeWriter& w;
  Node mElement;
  // Level of the object that owns mElement, 0 at the top; HandleList adds one for what it nests.
  int mDepth;
};

void TreeWriter::WriteObject(const Node& parent, const VYRObj& obj, int depth) {
  const Node element = Element(parent, "t:VYR");
  Attribute(element, "t:SA", ZRString(obj.ClassName()));
  // Marked before the content is written: if A lists B and B lists A, the inner A is then just a
  // handle. Marked afterwards, the two would nest in each other down to the depth limit.
  mVisited.Insert(obj.Handle(), true);
  ContentWriter content(*this, element, depth);
  // Visit(obj) would select the VYRObj overload by static type; Accept lets the object select the
  // one for its own class.
  obj.Accept(content);
  // Written here and not in the VYRObj overload, which runs first, so that descriptors and comment
  // follow the fields of the derived class.
  if (const DescriptorList* descriptors = obj.Descriptors()) {
    const Node list = Element(element, "t:Ds");
    for (const ZRString& d : *descriptors) Element(list, "t:D", d);
  }
  if (!obj.GetComment().IsEmpty()) Element(element, "t:Cm", obj.GetComment());
}

// Every handle yields exactly one element, so the list keeps its length and order. Handle 0, a
// handle missing from the tree and an object already written become a plain t:H: {7, 7} gives at
// most one nested object.
void TreeWriter::HandleList(const Node& list, const ::HandleList& handles, int depth) {
  for (uint32_t handle : handles) {
    const VYRObj* obj = handle == 0 || Visited(handle) ? nullptr : mTree.Find(handle);
    // An object at depth d lies at element level 2d + 2. Depth 100 is thus level 202 and its
    // deepest content, a t:C in a block, level 205, below the limit of 256. An object refused here
    // stays unvisited, so a later pass picks it up.
    if (obj != nullptr && depth < kMaxNestedObjects)
      WriteObject(list, *obj, depth + 1);
    else
      Element(list, "t:H", Signed(handle));
  }
}

}  // namespace

ZRLDOMHelpers::Document SaveTreeToXml(const ObjList& tree) {
  ZRLDOMHelpers::Document doc = ZRLDOMHelpers::CreateDocument();
  if (!doc) return nullptr;
  TreeWriter writer(*doc, tree);
  const Node root =
      ZRLDOMHelpers::AddElement(doc->DocumentNode(), *doc, XmlTree::kTreeElement, nullptr);
  ZRLDOMHelpers::SetAttribute(*doc, root, "xmlns", nullptr, ZRString(XmlTree::kObjectsNamespace));
  ZRLDOMHelpers::SetAttribute(*doc, root, "xmlns:t", nullptr, ZRString(kItemNamespace));
  // Handle 2 may be absent; the passes then write the whole tree.
  if (const VYRObj* first = tree.Find(2)) writer.WriteObject(root, *first, 0);
  const auto pass = [&](auto wanted) {
    if (writer.AllVisited()) return;
    // Visited is tested anew for each entry, since writing one object may also have written later
    // ones inside its lists.
    for (const ObjList::Entry& e : tree)
      if (wanted(e.object) && !writer.Visited(e.handle)) writer.WriteObject(root, *e.object, 0);
  };
  // Managers and modules go before the rest so that their lists can take in the objects they name;
  // a register written earlier would stand at the top level instead. Managers are modules too, but
  // the second pass finds them already visited.
  pass([](const VYRObj* o) { return dynamic_cast<const ManagerObj*>(o) != nullptr; });
  pass([](const VYRObj* o) { return dynamic_cast<const ModuleObj*>(o) != nullptr; });
  pass([](const VYRObj*) { return true; });
  return ZRLDOMHelpers::PrettyPrint(doc);
}
