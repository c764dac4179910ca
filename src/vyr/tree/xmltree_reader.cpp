/*
 * Turns the t:VYR elements below a tree element into objects and inserts them into an ObjList.
 * ReadXmlTree walks the elements and fills one reused record per object: each attribute and child
 * element goes through the tag table, whose row stores the value and marks it as seen. The class
 * table then checks the marks against what the class may carry and builds the object out of the
 * record. Unknown tags are ignored and unknown classes are logged and skipped, while duplicate or
 * misplaced items raise a ZRXmsg that ends the whole read.
 */
#include "vyr/tree/xmltree_reader.h"

#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "tools/syslog.h"
#include "tools/zrxmsg.h"
#include "vyr/tree/domhelpers.h"
#include "vyr/tree/moduleobj.h"
#include "vyr/tree/registerclasses.h"
#include "vyr/tree/xmltree_format.h"

namespace {

using Platform::XmlNode;
using ZRLDOMHelpers::TextToUInt;

// One object element's values, each with the default the format gives it.
struct XmlObjectRecord {
  uint32_t handle = 0;
  uint32_t classId = 0;
  uint32_t parent = 0;
  ZRString name;
  std::optional<ZRString> label;
  std::optional<ZRString> comment;
  std::unique_ptr<DescriptorList> descriptors;
  std::unique_ptr<CompleteHandleList> inputs;
  std::unique_ptr<HandleList> outputs;
  std::unique_ptr<HandleList> setups;
  uint32_t setupCounter = 0;
  uint32_t managedClass = 1;
  std::unique_ptr<InputClassesList> inputClasses;
  std::unique_ptr<SecurityLevelTable> securityLevels;
  uint32_t aggregateSetupCounter = 0;
  uint32_t collectiveState = 1;
  uint32_t updateCounter = 0;
  uint32_t state = 1;
  std::optional<ZRString> updatePeriod;
  uint32_t capacity = 0xFFFFFFFFu;
  std::unique_ptr<NameList> inputNames;
  std::optional<ZRString> valueText;
  uint32_t time = 0;
  CalendarTexts calendar;
  uint32_t activityDepth = 0xFFFFFFFFu;
  uint32_t depth = 0;
  uint32_t rollover = 0;
  uint32_t position = 0;
  uint32_t alarmRollover = 0;
  std::unique_ptr<BoundList> bounds;
  std::unique_ptr<EnumOptions> enumOptions;
  BoolTexts boolTexts;
  std::unique_ptr<ClassIdList> allowedClasses;
  uint32_t seen = 0;  // one bit per item that may appear once
};

// The handle is added only once it has been read, since 0 stands for none so far. Handle 26 gives
// the ending " Handle: 26 (0x1a).". The longest ending, with ten decimal and eight hexadecimal
// digits, takes 34 bytes with its zero byte and fits the buffer.
[[noreturn]] void RaiseXmlObjectError(const ZRString& message, const XmlObjectRecord& r) {
  if (r.handle == 0) throw ZRXmsg(message);
  char suffix[48];
  std::snprintf(suffix, sizeof suffix, " Handle: %u (0x%x).", r.handle, r.handle);
  throw ZRXmsg(message + suffix);
}

ZRString Text(const XmlNode& n) {
  return ZRString(std::string_view(n.Text()));
}

// An empty text counts as absent here, whereas Text keeps it as an empty string. The choice
// between the two decides whether an empty element differs from a missing one.
std::optional<ZRString> TextOrNone(const XmlNode& n) {
  std::string text = n.Text();
  if (text.empty()) return std::nullopt;
  return ZRString(std::string_view(text));
}

uint32_t Number(const XmlNode& n) {
  return TextToUInt(n.Text());
}

uint32_t AttributeNumber(const XmlNode& n, const char* name) {
  const XmlNode a = n.Attribute(name);
  return a ? Number(a) : 0;
}

// Visits direct children only, in file order; a null onlyName lets every child element through.
template <class F>
void ForChildren(const XmlNode& n, const char* onlyName, F each) {
  for (XmlNode c = n.FirstChildElement(); c; c = c.NextSiblingElement())
    if (onlyName == nullptr || c.NameIs(onlyName)) each(c);
}

std::unique_ptr<NameList> TextsOf(const XmlNode& n, const char* childName) {
  auto list = std::make_unique<NameList>();
  ForChildren(n, childName, [&](const XmlNode& c) { list->push_back(Text(c)); });
  return list;
}

// A text that matches none of the three names gives kInputLocalOnly and raises nothing.
uint32_t InputTypeFromText(std::string_view text) {
  if (text == "pre_programmed") return kInputPreProgrammed;
  if (text == "local_extended") return kInputLocalExtended;
  if (text == "extended_only") return kInputExtendedOnly;
  return kInputLocalOnly;
}

// The entry is one flat list: the t:SR number, the t:ER number, the input type, then the class
// ids. The attributes are fetched by name, so their order in the file does not matter, but the
// order of these statements does. The reservation is no limit on the number of classes.
InputClassesList::Entry ReadInputClassBlock(const XmlNode& block) {
  InputClassesList::Entry entry;
  entry.reserve(11);
  if (XmlNode a = block.Attribute("t:SR")) entry.push_back(Number(a));
  if (XmlNode a = block.Attribute("t:ER")) entry.push_back(Number(a));
  if (XmlNode a = block.Attribute("t:LT")) entry.push_back(InputTypeFromText(a.Text()));
  ForChildren(block, "t:C",
              [&](const XmlNode& c) { entry.push_back(XmlTree::ClassValueFromText(c.Text())); });
  return entry;
}

// A list may mix plain t:H references with whole t:VYR objects nested in place. Both add one
// handle at their position, so the file order is kept; other elements are skipped.
std::unique_ptr<HandleList> ReadXmlHandleList(const XmlNode& list) {
  auto handles = std::make_unique<HandleList>();
  ForChildren(list, nullptr, [&](const XmlNode& c) {
    if (c.NameIs("t:H"))
      handles->push_back(Number(c));
    else if (c.NameIs("t:VYR"))  // the object itself is read in its turn
      handles->push_back(AttributeNumber(c, "t:H"));
  });
  return handles;
}

std::optional<ZRString> AttributeTextOrNone(const XmlNode& n, const char* name) {
  const XmlNode a = n.Attribute(name);
  return a ? TextOrNone(a) : std::nullopt;
}

// --- tag readers ------------------------------------------------------------------------------

using TagReader = void (*)(XmlObjectRecord&, const XmlNode&);

// The bit numbers are shared with the masks in kClassRows and index the 32-bit seen field, so they
// must stay unique and below 32.
struct TagRow {
  const char* name;
  int bit;                  // -1: may appear again, the last occurrence wins
  const char* messageName;  // in duplicate messages
  const char* invalidName;  // in invalid-element messages
  TagReader read;
};

#define TAG(name, read) \
  { name, -1, nullptr, nullptr, read }
#define ONCE(name, bit, message, read) \
  { name, bit, message, message, read }

// Rows are found by name, so their order has no effect. An item without a bit is accepted for
// every class, and a class that has no use for it just ignores it: t:MC on a RegisterObj raises
// nothing. A new item with a bit also needs that bit in the masks of the classes that may carry
// it, and within the range that RaiseInvalidElement searches.
const TagRow kTagRows[] = {
    TAG("t:H", [](XmlObjectRecord& r, const XmlNode& n) { r.handle = Number(n); }),
    TAG("t:CI", [](XmlObjectRecord& r,
                   const XmlNode& n) { r.classId = XmlTree::ClassValueFromText(n.Text()); }),
    TAG("t:P", [](XmlObjectRecord& r, const XmlNode& n) { r.parent = Number(n); }),
    TAG("t:N", [](XmlObjectRecord& r, const XmlNode& n) { r.name = Text(n); }),
    TAG("t:L", [](XmlObjectRecord& r, const XmlNode& n) { r.label = Text(n); }),
    ONCE("t:Cm", 0, "Comment",
         [](XmlObjectRecord& r, const XmlNode& n) { r.comment = TextOrNone(n); }),
    ONCE("t:Ds", 1, "Descriptors",
         [](XmlObjectRecord& r, const XmlNode& n) { r.descriptors = TextsOf(n, "t:D"); }),
    ONCE("t:SL", 2, "Security Levels",
         [](XmlObjectRecord& r, const XmlNode& n) {
           // The table is created even when the element has no children, because an object with an
           // empty table differs from one without a table. When a method is listed twice, the
           // later level replaces the earlier one.
           r.securityLevels = std::make_unique<SecurityLevelTable>();
           ForChildren(n, nullptr, [&](const XmlNode& c) {
             const XmlNode method = c.Attribute("t:M");
             const uint32_t id = method ? XmlTree::MethodIdFromText(method.Text()) : 0;
             (*r.securityLevels)[id] = AttributeNumber(c, "t:Lv");
           });
         }),
    ONCE("t:IH", 3, "Input Handles",
         [](XmlObjectRecord& r, const XmlNode& n) {
           // Only t:CH children count. One without a t:Nd attribute is still added, with an empty
           // text beside its handle.
           r.inputs = std::make_unique<CompleteHandleList>();
           ForChildren(n, "t:CH", [&](const XmlNode& c) {
             const XmlNode node = c.Attribute("t:Nd");
             r.inputs->emplace_back(AttributeNumber(c, "t:H"), node ? Text(node) : ZRString());
           });
         }),
    ONCE("t:OH", 4, "Output Handles",
         [](XmlObjectRecord& r, const XmlNode& n) { r.outputs = ReadXmlHandleList(n); }),
    ONCE("t:SH", 5, "Setup Handles",
         [](XmlObjectRecord& r, const XmlNode& n) { r.setups = ReadXmlHandleList(n); }),
    TAG("t:SC", [](XmlObjectRecord& r, const XmlNode& n) { r.setupCounter = Number(n); }),
    // Any class value is kept, 0 included, so that a saved manager reads back as it was.
    TAG("t:MC",
        [](XmlObjectRecord& r, const XmlNode& n) {
          // A text that is neither a class name nor holds a digit leaves the field alone, so it
          // keeps the default of 1 or the value of an earlier t:MC.
          XmlTree::ClassValueFromTextIfAny(n.Text(), r.managedClass);
        }),
    ONCE("t:IC", 6, "Input Classes",
         [](XmlObjectRecord& r, const XmlNode& n) {
           // Each child element becomes one entry, whatever its name.
           r.inputClasses = std::make_unique<InputClassesList>();
           ForChildren(n, nullptr,
                       [&](const XmlNode& c) { r.inputClasses->Append(ReadInputClassBlock(c)); });
         }),
    TAG("t:AS", [](XmlObjectRecord& r, const XmlNode& n) { r.aggregateSetupCounter = Number(n); }),
    TAG("t:CS", [](XmlObjectRecord& r, const XmlNode& n) { r.collectiveState = Number(n); }),
    ONCE("t:UC", 7, "Update Counter",
         [](XmlObjectRecord& r, const XmlNode& n) { r.updateCounter = Number(n); }),
    TAG("t:S", [](XmlObjectRecord& r, const XmlNode& n) { r.state = Number(n); }),
    ONCE("t:UP", 8, "Update Period",
         [](XmlObjectRecord& r, const XmlNode& n) { r.updatePeriod = TextOrNone(n); }),
    TAG("t:Cp", [](XmlObjectRecord& r, const XmlNode& n) { r.capacity = Number(n); }),
    ONCE("t:IN", 9, "Input Names",
         [](XmlObjectRecord& r, const XmlNode& n) { r.inputNames = TextsOf(n, "t:NI"); }),
    ONCE("t:V", 10, "Value",
         [](XmlObjectRecord& r, const XmlNode& n) {
           // The escapes are undone only after the test for empty text, so an empty t:V means no
           // value and Value later returns null for it.
           r.valueText = TextOrNone(n);
           if (r.valueText) ZRLDOMHelpers::UnescapeText(*r.valueText);
         }),
    ONCE("t:T", 11, "Time", [](XmlObjectRecord& r, const XmlNode& n) { r.time = Number(n); }),
    ONCE("t:AD", 12, "Activity Depth",
         [](XmlObjectRecord& r, const XmlNode& n) { r.activityDepth = Number(n); }),
    ONCE("t:CV", 13, "Calendar Value",
         [](XmlObjectRecord& r, const XmlNode& n) { r.calendar.calendarValue = TextOrNone(n); }),
    ONCE("t:PV", 14, "Profile Value",
         [](XmlObjectRecord& r, const XmlNode& n) { r.calendar.profileValue = TextOrNone(n); }),
    {"t:PN", 15, "Profile Names", "Profule Names",
     [](XmlObjectRecord& r, const XmlNode& n) { r.calendar.profileNames = TextOrNone(n); }},
    ONCE("t:PL", 16, "Profile Labels",
         [](XmlObjectRecord& r, const XmlNode& n) { r.calendar.profileLabels = TextOrNone(n); }),
    ONCE("t:Dp", 17, "Depth", [](XmlObjectRecord& r, const XmlNode& n) { r.depth = Number(n); }),
    ONCE("t:R", 18, "Rollover",
         [](XmlObjectRecord& r, const XmlNode& n) { r.rollover = Number(n); }),
    ONCE("t:Ps", 19, "Position",
         [](XmlObjectRecord& r, const XmlNode& n) { r.position = Number(n); }),
    ONCE("t:AR", 20, "Alarm Rollover",
         [](XmlObjectRecord& r, const XmlNode& n) { r.alarmRollover = Number(n); }),
    ONCE("t:BO", 21, "Bounds Options",
         [](XmlObjectRecord& r, const XmlNode& n) {
           // The attributes are asked for in a fixed order, so when both are present the t:LB
           // number comes first in the list however the file orders them.
           r.bounds = std::make_unique<BoundList>();
           for (const char* name : {"t:LB", "t:UB"})
             if (XmlNode a = n.Attribute(name))
               r.bounds->push_back(ZRLDOMHelpers::TextToDouble(a.Text()));
         }),
    ONCE("t:EO", 22, "Enum Options",
         [](XmlObjectRecord& r, const XmlNode& n) {
           // Options are keyed by their t:Od number, 0 when it is missing. A repeated number keeps
           // the last text, and a missing t:EV gives an empty one.
           r.enumOptions = std::make_unique<EnumOptions>();
           ForChildren(n, nullptr, [&](const XmlNode& c) {
             const XmlNode text = c.Attribute("t:EV");
             (*r.enumOptions)[AttributeNumber(c, "t:Od")] = text ? Text(text) : ZRString();
           });
         }),
    ONCE("t:AC", 23, "Allowed Classes",
         [](XmlObjectRecord& r, const XmlNode& n) {
           r.allowedClasses = std::make_unique<ClassIdList>();
           ForChildren(n, "t:CI", [&](const XmlNode& c) {
             // Names are tried first, then a signed number, to match what ClassValueText writes
             // for ids without a name: id 4294967295 is written as -1, and the cast turns -1 back
             // into 4294967295.
             uint32_t id = 0;
             const std::string text = c.Text();
             if (!XmlTree::ClassNameToId(text, id))
               id = static_cast<uint32_t>(ZRLDOMHelpers::TextToInt(text));
             r.allowedClasses->push_back(id);
           });
         }),
    ONCE("t:BN", 24, "Bool Names",
         [](XmlObjectRecord& r, const XmlNode& n) {
           // t:BN fills the two names and t:BL the two labels, so either element may be missing or
           // come first without disturbing the other's texts.
           r.boolTexts.onName = AttributeTextOrNone(n, "t:On");
           r.boolTexts.offName = AttributeTextOrNone(n, "t:Of");
         }),
    ONCE("t:BL", 25, "Bool Labels",
         [](XmlObjectRecord& r, const XmlNode& n) {
           r.boolTexts.onLabel = AttributeTextOrNone(n, "t:On");
           r.boolTexts.offLabel = AttributeTextOrNone(n, "t:Of");
         }),
};

#undef TAG
#undef ONCE

// --- class factories --------------------------------------------------------------------------

VYRObjArgs BaseArgs(XmlObjectRecord& r, ObjList& tree) {
  VYRObjArgs a;
  a.handle = r.handle;
  a.classId = r.classId;
  a.parent = r.parent;
  a.name = r.name;
  a.label = r.label;
  a.comment = r.comment;
  a.descriptors = std::move(r.descriptors);
  a.securityLevels = std::move(r.securityLevels);
  a.tree = &tree;
  return a;
}

// The pointer refers into the record and holds only until the record is reset. BaseArgs does not
// touch the value text, so the factories may evaluate the two calls in either order.
const ZRString* Value(const XmlObjectRecord& r) {
  return r.valueText ? &*r.valueText : nullptr;
}

// Empties the record's five lists into the result; like BaseArgs, it can be used once per object.
ModuleArgs ModuleArgsOf(XmlObjectRecord& r) {
  ModuleArgs m;
  m.state = static_cast<int32_t>(r.state);
  m.setupCounter = r.setupCounter;
  m.updateCounter = r.updateCounter;
  m.updatePeriod = r.updatePeriod;
  m.inputClasses = std::move(r.inputClasses);
  m.inputs = std::move(r.inputs);
  m.outputs = std::move(r.outputs);
  m.setups = std::move(r.setups);
  m.inputNames = std::move(r.inputNames);
  return m;
}

using Factory = std::unique_ptr<VYRObj> (*)(XmlObjectRecord&, ObjList&);

struct ClassRow {
  const char* name;
  const char* kind;  // in invalid-element messages
  uint32_t allowed;  // bits of the items that the class may carry
  Factory build;
};

// The masks are sums of the bits in kTagRows. 0x7 is comment, descriptors and security levels
// (bits 0 to 2), which every class may carry. 0xC07 adds value and time (10 and 11), and 0x60C07
// adds depth and rollover (17 and 18) to those. Modules and managers use 0x3FF, bits 0 to 9, and
// so may carry neither value nor time.
const ClassRow kClassRows[] = {
    {"VYRObj", "VYR", 0x7,
     [](XmlObjectRecord& r, ObjList& t) -> std::unique_ptr<VYRObj> {
       return std::make_unique<VYRObj>(BaseArgs(r, t));
     }},
    {"RegisterObj", "Register", 0xC07,
     [](XmlObjectRecord& r, ObjList& t) -> std::unique_ptr<VYRObj> {
       return std::make_unique<RegisterObj>(BaseArgs(r, t), Value(r), r.time);
     }},
    {"CalendarObj", "Calendar Register", 0x1FC07,
     [](XmlObjectRecord& r, ObjList& t) -> std::unique_ptr<VYRObj> {
       return std::make_unique<CalendarObj>(BaseArgs(r, t), r.time, nullptr, r.activityDepth,
                                            std::move(r.calendar));
     }},
    {"ArrayRegisterObj", "Array Register", 0x60C07,
     [](XmlObjectRecord& r, ObjList& t) -> std::unique_ptr<VYRObj> {
       return std::make_unique<ArrayRegisterObj>(BaseArgs(r, t), Value(r), r.time, nullptr, r.depth,
                                                 r.rollover);
     }},
    {"LogRegisterObj", "Log Register", 0xE0C07,
     [](XmlObjectRecord& r, ObjList& t) -> std::unique_ptr<VYRObj> {
       return std::make_unique<LogRegisterObj>(BaseArgs(r, t), Value(r), r.time, nullptr, r.depth,
                                               r.rollover, r.position);
     }},
    {"EventLogRegisterObj", "Event Log Register", 0x1E0C07,
     [](XmlObjectRecord& r, ObjList& t) -> std::unique_ptr<VYRObj> {
       return std::make_unique<EventLogRegisterObj>(BaseArgs(r, t), Value(r), r.time, nullptr,
                                                    r.depth, r.rollover, r.position,
                                                    r.alarmRollover);
     }},
    {"BoundedObj", "Bounded Register", 0x200C07,
     [](XmlObjectRecord& r, ObjList& t) -> std::unique_ptr<VYRObj> {
       return std::make_unique<BoundedObj>(BaseArgs(r, t), Value(r), r.time, nullptr,
                                           std::move(r.bounds));
     }},
    {"EnumObj", "Enum Register", 0x400C07,
     [](XmlObjectRecord& r, ObjList& t) -> std::unique_ptr<VYRObj> {
       return std::make_unique<EnumObj>(BaseArgs(r, t), Value(r), r.time, nullptr,
                                        std::move(r.enumOptions));
     }},
    {"AddressRegisterObj", "Address Register", 0x800C07,
     [](XmlObjectRecord& r, ObjList& t) -> std::unique_ptr<VYRObj> {
       return std::make_unique<AddressRegisterObj>(BaseArgs(r, t), Value(r), r.time, nullptr,
                                                   std::move(r.allowedClasses));
     }},
    {"BoolObj", "Bool Register", 0x3000C07,
     [](XmlObjectRecord& r, ObjList& t) -> std::unique_ptr<VYRObj> {
       return std::make_unique<BoolObj>(BaseArgs(r, t), Value(r), r.time, nullptr,
                                        std::move(r.boolTexts));
     }},
    {"ModuleObj", "Module", 0x3FF,
     [](XmlObjectRecord& r, ObjList& t) -> std::unique_ptr<VYRObj> {
       // C++ does not fix which argument is evaluated first. That is harmless because BaseArgs and
       // ModuleArgsOf move different members out of the record; a member moved by both would reach
       // only one of them.
       return std::make_unique<ModuleObj>(BaseArgs(r, t), ModuleArgsOf(r));
     }},
    {"ManagerObj", "Manager", 0x3FF,
     [](XmlObjectRecord& r, ObjList& t) -> std::unique_ptr<VYRObj> {
       ManagerArgs m;
       m.managedClass = r.managedClass;
       m.aggregateSetupCounter = r.aggregateSetupCounter;
       m.capacity = r.capacity;
       m.collectiveState = static_cast<int32_t>(r.collectiveState);
       VYRObjArgs base = BaseArgs(r, t);
       return std::make_unique<ManagerObj>(std::move(base), ModuleArgsOf(r), m);
     }},
};

// --- look-up tables ----------------------------------------------------------------------------

// The key hash of the reader's tables: over the bytes of the name as UTF-16 (little-endian),
// starting from its length in bytes, rotate left by 5 and add each byte by exclusive or.
uint32_t HashXmlKey(std::string_view key) {
  uint32_t h = static_cast<uint32_t>(key.size() * 2);
  for (char c : key) {
    // Each character is widened with a zero high byte, which is the UTF-16 form of ASCII names.
    // The cast through unsigned char keeps a byte above 0x7F from being sign-extended.
    for (uint32_t byte : {static_cast<uint32_t>(static_cast<unsigned char>(c)), 0u})
      h = ((h << 5) | (h >> 27)) ^ byte;
  }
  return h;
}

// Stores pointers to the rows, not copies, so the row array must outlive the table.
template <class Row, size_t kBuckets>
class XmlKeyTable {
 public:
  template <size_t kRows>
  explicit XmlKeyTable(const Row (&rows)[kRows]) {
    for (const Row& row : rows) mBuckets[HashXmlKey(row.name) % kBuckets].push_back(&row);
  }
  const Row* Find(std::string_view name) const {
    // The whole name is compared, so names that share a bucket cost time but are never confused.
    for (const Row* row : mBuckets[HashXmlKey(name) % kBuckets])
      if (name == row->name) return row;
    return nullptr;
  }

 private:
  std::array<std::vector<const Row*>, kBuckets> mBuckets;
};

const XmlKeyTable<TagRow, 37>& XmlTagReaderTable() {
  // Built on the first call and never deleted, which leaves the table usable even while static
  // objects are being destroyed at exit.
  static const auto* table = new XmlKeyTable<TagRow, 37>(kTagRows);
  return *table;
}

const XmlKeyTable<ClassRow, 12>& XmlClassFactoryTable() {
  static const auto* table = new XmlKeyTable<ClassRow, 12>(kClassRows);
  return *table;
}

// Loading the module builds the tables, so that readers only ever read them.
[[maybe_unused]] const bool kTablesBuilt = (XmlTagReaderTable(), XmlClassFactoryTable(), true);

// --- reading ----------------------------------------------------------------------------------

void ReadXmlTagDispatch(XmlObjectRecord& r, const XmlNode& node) {
  // Attributes and child elements both arrive here, so an item such as the handle may be given in
  // either form.
  const TagRow* row = XmlTagReaderTable().Find(node.Name());
  // Names without a row are ignored, among them t:SA, which ReadXmlTree evaluates itself.
  if (row == nullptr) return;
  if (row->bit >= 0) {
    // The mark is shared by both forms, so an item given once as an attribute and again as a child
    // element is a duplicate too.
    const uint32_t bit = 1u << row->bit;
    if (r.seen & bit)
      RaiseXmlObjectError(ZRString("Duplicate definition for element ") + row->messageName + ".",
                          r);
    r.seen |= bit;
  }
  row->read(r, node);
}

// Must be called only when a bit outside the mask is set. A RegisterObj with t:Dp and t:R has bits
// 17 and 18 outside 0xC07; the lower one wins, and the message reads "Depth is invalid element of
// Register."
[[noreturn]] void RaiseInvalidElement(const char* kind, uint32_t allowed,
                                      const XmlObjectRecord& r) {
  const uint32_t offending = r.seen & ~allowed;
  // The lowest offending bit names the item; a flag, not the name, says one was found, for
  // names such as "Update Counter" start like "Unknown".
  const char* name = "Unknown";
  bool found = false;
  // Bits 0 to 2 are in every class's mask and can never offend, so the search starts at 3. Its
  // upper end must follow the highest bit used in kTagRows.
  for (int bit = 3; bit <= 25 && !found; ++bit) {
    if (!(offending & (1u << bit))) continue;
    for (const TagRow& row : kTagRows) {
      if (row.bit == bit) {
        name = row.invalidName;
        found = true;
      }
    }
  }
  RaiseXmlObjectError(ZRString(name) + " is invalid element of " + kind + ".", r);
}

void InsertXmlObject(const std::string& className, ObjList& tree, XmlObjectRecord& r) {
  // Comes before the class look-up, so a handle that is already in the tree raises even when the
  // class is unknown.
  if (tree.Contains(r.handle)) RaiseXmlObjectError("Duplicate definition for handle.", r);
  const ClassRow* row = XmlClassFactoryTable().Find(className);
  if (row == nullptr) {
    // Modules may name the handle, so the gap is reported rather than left silent.
    WriteSystemLog(SLMessage::Local("XML tree: skipped the object of unknown class \"%s\", "
                                    "handle %u (0x%x)",
                                    className.c_str(), r.handle, r.handle),
                   100, "ReadXmlTree", 0, "", "");
    return;
  }
  // The check waits until all items are read because the permitted set depends on the class, not
  // on the order of the items.
  if (r.seen & ~row->allowed) RaiseInvalidElement(row->kind, row->allowed, r);
  // Building moves the lists out of the record, so afterwards the record must be reset before it
  // is used again.
  tree.Insert(row->build(r, tree));
}

void ReadXmlObject(XmlObjectRecord& r, const XmlNode& element, const std::string& className,
                   ObjList& tree) {
  // Attributes come first, so a child element overrides an attribute for items that may appear
  // again. A handle given as an attribute is also known by the time a child element causes an
  // error, and the message can then name it.
  for (XmlNode a = element.FirstAttribute(); a; a = a.NextAttribute()) ReadXmlTagDispatch(r, a);
  for (XmlNode c = element.FirstChildElement(); c; c = c.NextSiblingElement())
    ReadXmlTagDispatch(r, c);
  InsertXmlObject(className, tree, r);
}

}  // namespace

void ReadXmlTree(const XmlNode& treeElement, ObjList& tree) {
  auto record = std::make_unique<XmlObjectRecord>();
  // The walk goes below the direct children, which is how objects nested in the handle lists of
  // other objects are found and read as objects of their own.
  for (XmlNode n = treeElement.NextElementWithin(treeElement); n;
       n = n.NextElementWithin(treeElement)) {
    if (!n.NameIs("t:VYR")) continue;
    const XmlNode classAttribute = n.Attribute("t:SA");
    const std::string className = classAttribute ? classAttribute.Text() : std::string();
    // A missing class attribute and an empty one both end the read here. Objects inserted before
    // that point stay in the caller's tree.
    if (className.empty())
      throw ZRXmsg("Found a node that is not recognized as an VYR definition.");
    // The record is set back to its defaults after each object. Otherwise the old seen bits would
    // make the next object's comment a duplicate, and values it leaves out would be taken from the
    // object before.
    ReadXmlObject(*record, n, className, tree);
    *record = XmlObjectRecord{};
  }
}
