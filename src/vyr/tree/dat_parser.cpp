/*
 * Turns the text of a saved object network into an object tree by recursive descent with one token
 * of look-ahead. ParseDatTree runs a Parser once: Run calls ParseFile, which reads the optional
 * header and then the object blocks, and ParseObject builds each object and puts it into the
 * shared tree. Object blocks can nest in member lists and values in log records, so both draw on
 * one depth count kept by StackEntries. Failures travel as exceptions up to Run, which writes the
 * messages and answers null, and ParseDatTree turns that null into BadDataFile.
 */
#include "vyr/tree/dat_parser.h"

#include <istream>
#include <iterator>
#include <ostream>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vyr/tree/dat_scanner.h"
#include "vyr/tree/dat_text.h"
#include "vyr/tree/moduleobj.h"
#include "vyr/tree/qeptype.h"
#include "vyr/tree/registerclasses.h"

namespace {

constexpr char kParseErrorText[] = "\nVYROBJS LEVEL 1 EXCEPTION: Parse Error\n";

// Error recovery after a faulty revision line: tokens shifted before another error is reported.
constexpr int kRecoveryShifts = 3;

// A token that no rule accepts at its place.
struct SyntaxFailure {};
// The parse ends as failed; what it had to say is written.
struct ParseAbort {};

// A range test, so it depends on the object keywords standing next to each other in DatTok, from
// kDatSavedAsVYR to kDatSavedAsAddressRegister. ParseObject sends each kind without a case of its
// own to ParseRegister, so a new keyword inside the range needs a case in one of the two.
bool IsObjectStart(DatTok t) {
  return t >= kDatSavedAsVYR && t <= kDatSavedAsAddressRegister;
}

// Must list the same tokens as the switch in ParseValue, plus kDatNotAvailable, which may precede
// a value. A kind missing here would end the value loop of a log record early, and the parse would
// then fail at the expected closing brace.
bool IsValueStart(DatTok t) {
  switch (t) {
    case kDatNotAvailable:
    case kDatMarkP:
    case kDatMarkU:
    case kDatMarkS:
    case kDatMarkF:
    case kDatMarkD:
    case kDatMarkL:
    case kDatTrue:
    case kDatFalse:
    case kDatVoid:
    case kDatString:
    case kDatHandleArray:
    case kDatEvent:
    case kDatArrayLogRecord:
    case kDatEventLog:
    case kDatSchedule:
      return true;
    default:
      return false;
  }
}

// What register kinds have in common after the head. A quoted value fills the text and a braced
// one fills qep, so at most one of them is set; with "{}" or no value at all both stay empty.
struct RegisterTail {
  std::optional<ZRString> value;
  uint32_t time = 0;
  std::unique_ptr<QEPType> qep;

  // Null means that no quoted value was given, which differs from a quoted empty text. The pointer
  // leads into this tail and is good only while the tail lives.
  const ZRString* Value() const { return value ? &*value : nullptr; }
};

class Parser {
 public:
  Parser(std::string_view text, std::ostream& diagnostics)
      : mScanner(text), mOut(diagnostics), mTree(std::make_unique<ObjList>()) {}

  // The tree, or null when the text is none (its messages written).
  std::unique_ptr<ObjList> Run();

 private:
  // StackEntries changes mEntries and writes through Message, both private.
  friend class StackEntries;

  // Tokens. Peek reads the look-ahead only when a decision needs it, so that every message
  // names the line that the parse has reached.
  DatTok Peek();
  DatToken Take();
  void Expect(DatTok kind);
  void ExpectKey(DatTok key);
  // The key and "=" when the look-ahead is the key; false, with nothing taken, otherwise.
  bool OptionalKey(DatTok key);
  uint32_t TakeUnsigned();
  int32_t TakeSigned() { return static_cast<int32_t>(TakeUnsigned()); }
  int64_t TakeInteger64();
  double TakeFloat();
  std::string TakeString();
  ZRString TakeText() { return ZRString(std::string_view(TakeString())); }
  [[noreturn]] static void Fail() { throw SyntaxFailure{}; }
  void Message(const std::string& text);
  ZRString Intern(const std::string& text);

  void ParseFile();
  void ParseRevision();
  void Recover(const char* warning);
  void ParseObjectList();
  uint32_t ParseObject();
  VYRObjArgs ParseHead();
  RegisterTail ParseRegisterTail();
  std::unique_ptr<VYRObj> ParseRegister(DatTok kind, VYRObjArgs head);
  ModuleArgs ParseModuleBody(uint32_t* managedClass);
  uint32_t ParseClassRef();
  CompleteObjectHandle ParseHandleRef();
  std::string ParsePieces();
  std::unique_ptr<DescriptorList> ParseTextItems();
  std::unique_ptr<HandleList> ParseMembers();
  std::unique_ptr<InputClassesList> ParseInputClasses();
  uint32_t ParseInputType();
  std::optional<ZRString> ParseBoolText();
  double ParseBound();

  std::unique_ptr<QEPType> ParseValue();
  void ParseEvent(QEPEvent& event);
  void ParseArrayLogRecord(QEPArrayLogRecord& record);
  void ParseAlarmTable(QEPEventLog& log);
  void ParseSchedule(QEPSchedule& schedule);
  template <class Store>
  void ParseNumberList(uint32_t limit, bool atLeastOne, Store store);

  DatScanner mScanner;
  std::ostream& mOut;
  std::unique_ptr<ObjList> mTree;
  // Holds the current look-ahead only while mHaveLook is true. Take moves the token out, so its
  // text must not be read again before the next Peek.
  DatToken mLook;
  bool mHaveLook = false;
  // Tokens still to be taken before "Syntax error" is reported again; 0 outside a recovery.
  int mRecovery = 0;
  // Entries in use now, not a total: it grows with nesting and falls again as blocks and values
  // close.
  uint32_t mEntries = kDatFileEntries;
  // Equal option and descriptor texts of one parse share one string.
  std::unordered_map<std::string, ZRString> mBag;
};

// The parse stack entries of one open block or value.
class StackEntries {
 public:
  StackEntries(Parser& parser, uint32_t count) : mParser(parser), mCount(count) {
    // The check comes before the count is raised. When it throws, the destructor does not run, so
    // nothing would take the entries back. Reaching kDatMaxStackDepth exactly is still accepted.
    // The message is written here because Run ends a ParseAbort silently.
    if (parser.mEntries + count > kDatMaxStackDepth) {
      parser.Message("Parser stack overflow");
      throw ParseAbort{};
    }
    parser.mEntries += count;
  }
  ~StackEntries() { mParser.mEntries -= mCount; }
  StackEntries(const StackEntries&) = delete;
  StackEntries& operator=(const StackEntries&) = delete;

 private:
  Parser& mParser;
  uint32_t mCount;
};

DatTok Parser::Peek() {
  if (!mHaveLook) {
    mScanner.Next(mLook);
    mHaveLook = true;
  }
  return mLook.kind;
}

DatToken Parser::Take() {
  Peek();
  mHaveLook = false;
  // Only tokens taken here count towards the end of a recovery; those that ParseObjectList drops
  // do not.
  if (mRecovery > 0) --mRecovery;
  return std::move(mLook);
}

void Parser::Expect(DatTok kind) {
  if (Peek() != kind) Fail();
  Take();
}

void Parser::ExpectKey(DatTok key) {
  Expect(key);
  Expect(kDatEquals);
}

// Once the key is taken there is no way back: a missing "=" after it fails the parse instead of
// answering false.
bool Parser::OptionalKey(DatTok key) {
  if (Peek() != key) return false;
  Take();
  Expect(kDatEquals);
  return true;
}

// An integer where the format holds 32 bits: signed or unsigned, kept as its 32-bit pattern.
uint32_t Parser::TakeUnsigned() {
  // Peek must come first, since it fills mLook. The range joins both 32-bit forms: -1 and
  // 4294967295 are both accepted and give the same pattern 0xFFFFFFFF, which TakeSigned turns into
  // -1. A number such as 4294967296 fails.
  if (Peek() != kDatInteger || mLook.integer < INT32_MIN || mLook.integer > UINT32_MAX) Fail();
  return static_cast<uint32_t>(Take().integer);
}

int64_t Parser::TakeInteger64() {
  if (Peek() != kDatInteger) Fail();
  return Take().integer;
}

// Takes a float token only; an integer token fails here. ParseBound is the place that accepts
// either.
double Parser::TakeFloat() {
  if (Peek() != kDatFloat) Fail();
  return Take().real;
}

std::string Parser::TakeString() {
  if (Peek() != kDatString) Fail();
  return Take().text;
}

void Parser::Message(const std::string& text) {
  // The line is the scanner's current one, so a message written after a Peek names the line of the
  // look-ahead, not that of the last token taken.
  mOut << text << " on line " << std::to_string(mScanner.Line()) << '\n';
  mOut.flush();
}

ZRString Parser::Intern(const std::string& text) {
  auto it = mBag.find(text);
  if (it == mBag.end()) it = mBag.emplace(text, ZRString(std::string_view(text))).first;
  return it->second;
}

// Good for one call, since success moves the tree out of the parser. On failure the objects built
// so far go away with the parser. Exceptions other than the three caught here pass on to the
// caller.
std::unique_ptr<ObjList> Parser::Run() {
  try {
    ParseFile();
  } catch (const SyntaxFailure&) {
    // During a recovery the syntax error has already been reported, so only the closing message is
    // written.
    if (mRecovery == 0) Message("Syntax error");
    Message("\nUnrecoverable error");
    return nullptr;
  } catch (const ParseAbort&) {
    return nullptr;
  } catch (const DatScanFatal& fatal) {
    Message(fatal.message);
    return nullptr;
  }
  return std::move(mTree);
}

void Parser::ParseFile() {
  bool revision = false;
  if (OptionalKey(kDatTreeRevision)) {
    mTree->SetName(TakeText());
    // A tree name is accepted only when a revision line follows it.
    if (Peek() != kDatRevision) Fail();
  }
  if (Peek() == kDatRevision) {
    ParseRevision();
    // Set even when the revision line was faulty, so a file that already got a warning for that
    // line does not also get the one about a missing revision.
    revision = true;
  }
  ParseObjectList();
  // The object list stops at the first token that begins no object. Unless that is the end of the
  // text, the file is malformed.
  if (Peek() != kDatEnd) Fail();
  if (!revision) Message("\nDAT PARSER WARNING: No revision number in file\n");
}

// A faulty revision line is reported and passed over; the parse goes on with the objects.
void Parser::ParseRevision() {
  Take();
  // The faulty token stays in the look-ahead. ParseObjectList then decides whether it begins an
  // object or is dropped.
  if (Peek() != kDatEquals) return Recover("\nDAT PARSER WARNING: '=' expected.\n");
  Take();
  // Tests the same range as TakeUnsigned, which would otherwise end the whole parse. A number like
  // 5000000000 is therefore treated as a missing revision number, with a warning.
  if (Peek() != kDatInteger || mLook.integer < INT32_MIN || mLook.integer > UINT32_MAX)
    return Recover("\nDAT PARSER WARNING: Revision Number expected.\n");
  uint32_t number = TakeUnsigned();
  // A different revision only causes a warning; the objects are read by the same rules.
  if (number != kDatRevision1005)
    Message("\nDAT PARSER WARNING: Wrong revision, got " + std::to_string(number) + ", expected " +
            std::to_string(kDatRevision1005) + ".\n");
}

void Parser::Recover(const char* warning) {
  Message("Syntax error");
  // Set after the first message and before any further token is taken. With 3 here, the next
  // object's keyword, handle and class key bring it to 0, so a fault in those three tokens gives
  // only "Unrecoverable error", while one from the following "=" on is reported as a syntax error
  // too.
  mRecovery = kRecoveryShifts;
  Message(warning);
}

void Parser::ParseObjectList() {
  // Straight after a recovery, tokens that cannot begin an object are dropped unreported.
  if (mRecovery == kRecoveryShifts) {
    while (!IsObjectStart(Peek())) {
      // The text ran out before an object was found. Recover has already written its messages, so
      // the parse ends without another.
      if (mLook.kind == kDatEnd) throw ParseAbort{};
      // Drops the token without Take, which keeps mRecovery at its full count until an object is
      // reached.
      mHaveLook = false;
    }
  }
  if (!IsObjectStart(Peek())) Fail();
  do {
    ParseObject();
  } while (IsObjectStart(Peek()));
}

// One object block, inserted into the tree; answers its handle, also for a duplicate.
uint32_t Parser::ParseObject() {
  DatTok kind = Take().kind;
  // Held until the function returns, so objects nested in outputs or setups count on top of this
  // one, and the depth of the recursion stays bounded.
  StackEntries entries(*this, kDatObjectEntries);
  VYRObjArgs head = ParseHead();
  std::unique_ptr<VYRObj> object;
  switch (kind) {
    case kDatSavedAsVYR:
      object = std::make_unique<VYRObj>(std::move(head));
      break;
    case kDatSavedAsModule:
      // The body is parsed before the module is built, so objects defined inside it enter the tree
      // ahead of the module itself.
      object = std::make_unique<ModuleObj>(std::move(head), ParseModuleBody(nullptr));
      break;
    case kDatSavedAsManager: {
      ManagerArgs manager;
      ModuleArgs module = ParseModuleBody(&manager.managedClass);
      if (OptionalKey(kDatAggregateSetupCounter)) {
        manager.aggregateSetupCounter = TakeUnsigned();
      }
      ExpectKey(kDatCollectiveState);
      manager.collectiveState = TakeSigned();
      ExpectKey(kDatCapacity);
      manager.capacity = TakeUnsigned();
      object = std::make_unique<ManagerObj>(std::move(head), std::move(module), manager);
      break;
    }
    default:
      object = ParseRegister(kind, std::move(head));
      break;
  }
  // Read now because the object may be moved into the tree below, while the handle is still needed
  // for the answer.
  uint32_t handle = object->Handle();
  // The first definition stays and the later object is destroyed on return. Objects nested in the
  // later one were inserted during its parse and remain. The message shows the handle as signed,
  // so 4294967295 appears as -1.
  if (mTree->Contains(handle)) {
    Message("\nDuplicate definition for handle: " + std::to_string(static_cast<int32_t>(handle)) +
            "\n");
  } else {
    mTree->Insert(std::move(object));
  }
  return handle;
}

// Handle, class, parent and name are required in this order. The items after them are optional,
// come in any order and may repeat, the last one winning.
VYRObjArgs Parser::ParseHead() {
  VYRObjArgs head;
  // The objects get a plain pointer to the tree. It stays valid when Run hands the tree over,
  // because moving the unique_ptr does not move the ObjList.
  head.tree = mTree.get();
  head.handle = TakeUnsigned();
  ExpectKey(kDatClassId);
  head.classId = ParseClassRef();
  ExpectKey(kDatParent);
  head.parent = TakeUnsigned();
  ExpectKey(kDatName);
  head.name = TakeText();
  // Kept apart from head.label so that an explicit empty label is told from none: only a missing
  // one is replaced by the name.
  std::optional<ZRString> label;
  for (;;) {
    if (OptionalKey(kDatLabel)) {
      label = TakeText();
    } else if (OptionalKey(kDatComment)) {
      head.comment = TakeText();
    } else if (OptionalKey(kDatDescriptors)) {
      head.descriptors = ParseTextItems();
    } else if (OptionalKey(kDatSecurityLevels)) {
      Expect(kDatLBrace);
      auto levels = std::make_unique<SecurityLevelTable>();
      while (Peek() == kDatMethodName) {
        // The method id is taken in a statement of its own because an assignment evaluates its
        // right side first; in a single expression the level would be read before the method.
        uint32_t method = static_cast<uint32_t>(Take().integer);
        (*levels)[method] = TakeUnsigned();
      }
      Expect(kDatRBrace);
      head.securityLevels = std::move(levels);
    } else {
      // Without a label of its own the name stands in, which the object does not store.
      head.label = label ? *label : head.name;
      return head;
    }
  }
}

RegisterTail Parser::ParseRegisterTail() {
  RegisterTail tail;
  if (OptionalKey(kDatValue)) {
    if (Peek() == kDatString) {
      tail.value = ZRString(std::string_view(ParsePieces()));
    } else {
      Expect(kDatLBrace);
      // Empty braces are valid and leave qep null.
      if (Peek() != kDatRBrace) tail.qep = ParseValue();
      Expect(kDatRBrace);
    }
  }
  if (OptionalKey(kDatTime)) {
    tail.time = TakeUnsigned();
  }
  return tail;
}

std::unique_ptr<VYRObj> Parser::ParseRegister(DatTok kind, VYRObjArgs head) {
  RegisterTail tail = ParseRegisterTail();
  switch (kind) {
    case kDatSavedAsRegister:
      return std::make_unique<RegisterObj>(std::move(head), tail.Value(), tail.time,
                                           std::move(tail.qep));
    case kDatSavedAsCalendarRegister: {
      CalendarTexts texts;
      // The table fixes the order of the optional texts. One that comes out of order is not
      // recognised by the loop and fails at the activity depth key.
      std::pair<DatTok, std::optional<ZRString>*> items[] = {
          {kDatCalendarValue, &texts.calendarValue},
          {kDatProfileValue, &texts.profileValue},
          {kDatProfileNames, &texts.profileNames},
          {kDatProfileLabels, &texts.profileLabels},
      };
      for (auto& [key, field] : items) {
        if (!OptionalKey(key)) continue;
        // ParsePieces accepts zero strings, so the check for at least one has to be made here.
        if (Peek() != kDatString) Fail();
        *field = ZRString(std::string_view(ParsePieces()));
      }
      ExpectKey(kDatActivityDepth);
      uint32_t depth = TakeUnsigned();
      return std::make_unique<CalendarObj>(std::move(head), tail.time, std::move(tail.qep), depth,
                                           std::move(texts));
    }
    // The three kinds share a growing list of required numbers: an array ends after the rollover,
    // a log adds the position, and an event log adds the alarm rollover. Each returns as soon as
    // its own list is complete.
    case kDatSavedAsArrayRegister:
    case kDatSavedAsLogRegister:
    case kDatSavedAsEventLogRegister: {
      ExpectKey(kDatDepth);
      uint32_t depth = TakeUnsigned();
      ExpectKey(kDatRollover);
      uint32_t rollover = TakeUnsigned();
      if (kind == kDatSavedAsArrayRegister)
        return std::make_unique<ArrayRegisterObj>(std::move(head), tail.Value(), tail.time,
                                                  std::move(tail.qep), depth, rollover);
      ExpectKey(kDatPosition);
      uint32_t position = TakeUnsigned();
      if (kind == kDatSavedAsLogRegister)
        return std::make_unique<LogRegisterObj>(std::move(head), tail.Value(), tail.time,
                                                std::move(tail.qep), depth, rollover, position);
      ExpectKey(kDatAlarmRollover);
      uint32_t alarmRollover = TakeUnsigned();
      return std::make_unique<EventLogRegisterObj>(std::move(head), tail.Value(), tail.time,
                                                   std::move(tail.qep), depth, rollover, position,
                                                   alarmRollover);
    }
    case kDatSavedAsNumericBoundedRegister: {
      // Null when the key is absent, and an empty list for "{}". Otherwise exactly two bounds are
      // required; one alone or a third fails.
      std::unique_ptr<BoundList> bounds;
      if (OptionalKey(kDatBoundsOptions)) {
        Expect(kDatLBrace);
        bounds = std::make_unique<BoundList>();
        if (Peek() != kDatRBrace) {
          bounds->push_back(ParseBound());
          bounds->push_back(ParseBound());
        }
        Expect(kDatRBrace);
      }
      return std::make_unique<BoundedObj>(std::move(head), tail.Value(), tail.time,
                                          std::move(tail.qep), std::move(bounds));
    }
    case kDatSavedAsEnumeratedRegister: {
      std::unique_ptr<EnumOptions> options;
      if (OptionalKey(kDatEnumOptions)) {
        Expect(kDatLBrace);
        options = std::make_unique<EnumOptions>();
        // Stops a comma before the first option from being accepted. In the form "A"=1, "B"=2
        // "C"=3 all three are read, the comma being optional, but a comma directly before the
        // closing brace fails in TakeString.
        bool first = true;
        for (;;) {
          // Options may be separated by commas; a comma must be followed by an option.
          if (!first && Peek() == kDatComma) {
            Take();
          } else if (Peek() != kDatString) {
            break;
          }
          ZRString text = Intern(TakeString());
          Expect(kDatEquals);
          (*options)[TakeUnsigned()] = text;
          first = false;
        }
        Expect(kDatRBrace);
      }
      return std::make_unique<EnumObj>(std::move(head), tail.Value(), tail.time,
                                       std::move(tail.qep), std::move(options));
    }
    case kDatSavedAsAddressRegister: {
      // Stays null when the key is absent, so the register can tell that from an empty list. Class
      // names and plain numbers may be mixed.
      std::unique_ptr<ClassIdList> classes;
      if (OptionalKey(kDatAllowedClasses)) {
        Expect(kDatLBrace);
        classes = std::make_unique<ClassIdList>();
        while (Peek() == kDatClassName || Peek() == kDatInteger)
          classes->push_back(ParseClassRef());
        Expect(kDatRBrace);
      }
      return std::make_unique<AddressRegisterObj>(std::move(head), tail.Value(), tail.time,
                                                  std::move(tail.qep), std::move(classes));
    }
    default: {  // kDatSavedAsBooleanRegister
      // Unlike the options of the other registers, both blocks are required, each with exactly two
      // entries, "on" before "off". An entry without a text is written as void.
      BoolTexts texts;
      ExpectKey(kDatBoolNames);
      Expect(kDatLBrace);
      texts.onName = ParseBoolText();
      texts.offName = ParseBoolText();
      Expect(kDatRBrace);
      ExpectKey(kDatBoolOptions);
      Expect(kDatLBrace);
      texts.onLabel = ParseBoolText();
      texts.offLabel = ParseBoolText();
      Expect(kDatRBrace);
      return std::make_unique<BoolObj>(std::move(head), tail.Value(), tail.time,
                                       std::move(tail.qep), std::move(texts));
    }
  }
}

// The module items; managedClass receives the managed class of a manager (null for a module,
// whose "managedclass" is read and ignored).
ModuleArgs Parser::ParseModuleBody(uint32_t* managedClass) {
  ModuleArgs module;
  // From here to the input names the items have a fixed order. An item out of place is not
  // skipped: a later required key or the caller fails on it.
  if (OptionalKey(kDatInputs)) {
    Expect(kDatLBrace);
    module.inputs = std::make_unique<CompleteHandleList>();
    while (Peek() == kDatInteger) module.inputs->push_back(ParseHandleRef());
    Expect(kDatRBrace);
  }
  if (OptionalKey(kDatOutputs)) {
    module.outputs = ParseMembers();
  }
  if (OptionalKey(kDatSetups)) {
    module.setups = ParseMembers();
  }
  ExpectKey(kDatSetupCount);
  module.setupCounter = TakeUnsigned();
  if (OptionalKey(kDatUpdateCount)) {
    module.updateCounter = TakeUnsigned();
  }
  if (OptionalKey(kDatUpdatePeriod)) {
    module.updatePeriod = Intern(TakeString());
  }
  ExpectKey(kDatState);
  module.state = TakeSigned();
  if (OptionalKey(kDatInputNames)) {
    module.inputNames = ParseTextItems();
  }
  // The managed class and the input classes, each at most once, in either order.
  bool haveManaged = false;
  // The tests for "already seen" come before OptionalKey, so a repeated key is left untaken. The
  // loop then returns, and the caller fails on that key. A parsed input class list is non-null
  // even when empty, so its pointer serves as its own flag.
  for (;;) {
    if (!haveManaged && OptionalKey(kDatManagedClass)) {
      uint32_t id = ParseClassRef();
      if (managedClass) *managedClass = id;
      haveManaged = true;
    } else if (!module.inputClasses && OptionalKey(kDatInputClasses)) {
      module.inputClasses = ParseInputClasses();
    } else {
      return module;
    }
  }
}

uint32_t Parser::ParseClassRef() {
  // A class name token carries the class id in its integer field, so no lookup is needed here.
  if (Peek() == kDatClassName) return static_cast<uint32_t>(Take().integer);
  return TakeUnsigned();
}

CompleteObjectHandle Parser::ParseHandleRef() {
  uint32_t handle = TakeUnsigned();
  if (Peek() != kDatNode) return CompleteObjectHandle(handle);
  return CompleteObjectHandle(handle, ZRString(std::string_view(Take().text)));
}

// Joins neighbouring strings into one text, where ParseTextItems makes each string an item.
// Answers also when no string follows, so callers check first if they need one.
std::string Parser::ParsePieces() {
  std::vector<std::string> pieces;
  while (Peek() == kDatString) pieces.push_back(Take().text);
  return JoinQuotedPieces(pieces);
}

std::unique_ptr<DescriptorList> Parser::ParseTextItems() {
  Expect(kDatLBrace);
  auto items = std::make_unique<DescriptorList>();
  for (;;) {
    if (Peek() == kDatString) {
      items->push_back(Intern(Take().text));
    } else if (Peek() == kDatInteger) {
      // Numbers become decimal texts of their signed value: 4294967295 is stored as "-1".
      items->push_back(Intern(std::to_string(TakeSigned())));
    } else {
      break;
    }
  }
  Expect(kDatRBrace);
  return items;
}

// A member is either a handle number or a whole object block. The block goes into the tree through
// ParseObject and only its handle joins the list, in the order of the text. A number is not looked
// up, so its object may be defined later.
std::unique_ptr<HandleList> Parser::ParseMembers() {
  Expect(kDatLBrace);
  auto members = std::make_unique<HandleList>();
  for (;;) {
    if (Peek() == kDatInteger) {
      members->push_back(TakeUnsigned());
    } else if (IsObjectStart(Peek())) {
      members->push_back(ParseObject());
    } else {
      break;
    }
  }
  Expect(kDatRBrace);
  return members;
}

// Each entry is flat: range start, range end, input type, then the allowed class ids.
std::unique_ptr<InputClassesList> Parser::ParseInputClasses() {
  Expect(kDatLBrace);
  auto list = std::make_unique<InputClassesList>();
  while (Peek() == kDatLBrace) {
    Take();
    InputClassesList::Entry entry;
    bool range = OptionalKey(kDatStartRange);
    if (range) {
      uint32_t start = TakeUnsigned();
      ExpectKey(kDatEndRange);
      uint32_t end = TakeUnsigned();
      ExpectKey(kDatInputType);
      entry = {start, end, ParseInputType()};
    }
    // Read before the entry gets its default, because that depends on them. Without a range, "{}"
    // gives 1, 1, kInputPreProgrammed, while "{501 502}" gives 1, 1, kInputLocalOnly, 501, 502.
    std::vector<uint32_t> classes;
    while (Peek() == kDatClassName || Peek() == kDatInteger) classes.push_back(ParseClassRef());
    Expect(kDatRBrace);
    if (!range) entry = {1, 1, classes.empty() ? kInputPreProgrammed : kInputLocalOnly};
    // Appended one by one: g++ 12 at -O3 misreads a range insert into the three-element entry
    // as a copy past its end.
    for (uint32_t c : classes) entry.push_back(c);
    list->Append(std::move(entry));
  }
  Expect(kDatRBrace);
  return list;
}

uint32_t Parser::ParseInputType() {
  switch (Peek()) {
    case kDatPreProgrammed:
      Take();
      return kInputPreProgrammed;
    case kDatLocalOnly:
      Take();
      return kInputLocalOnly;
    case kDatLocalExtended:
      Take();
      return kInputLocalExtended;
    case kDatExtendedOnly:
      Take();
      return kInputExtendedOnly;
    default:
      Fail();
  }
}

// No value stands for void, which keeps it apart from a quoted empty text.
std::optional<ZRString> Parser::ParseBoolText() {
  if (Peek() == kDatVoid) {
    Take();
    return std::nullopt;
  }
  return Intern(TakeString());
}

double Parser::ParseBound() {
  if (Peek() == kDatFloat) return Take().real;
  // An integer bound goes through the signed 32-bit form, so 4294967295 becomes -1.0.
  return TakeSigned();
}

std::unique_ptr<QEPType> Parser::ParseValue() {
  // Values nest through log records, so each level takes its entries here and gives them back on
  // return.
  StackEntries entries(*this, kDatValueEntries);
  bool available = true;
  if (Peek() == kDatNotAvailable) {
    Take();
    // The mark is only a prefix: a typed value must still follow, and it is stored along with the
    // flag.
    available = false;
  }
  std::unique_ptr<QEPType> value;
  // The kind is only looked at here. Cases whose helper begins by expecting the keyword, such as
  // the event, must leave it untaken, while the others take it themselves.
  DatTok kind = Peek();
  switch (kind) {
    case kDatMarkP:
    case kDatMarkU:
      Take();
      value = std::make_unique<QEPType>(kind == kDatMarkP ? QEPType::kP : QEPType::kU);
      value->SetUnsigned(TakeUnsigned());
      break;
    case kDatMarkS:
      Take();
      value = std::make_unique<QEPType>(QEPType::kS);
      value->SetSigned(TakeSigned());
      break;
    case kDatMarkF:
      Take();
      value = std::make_unique<QEPType>(QEPType::kF);
      // The token holds a double, so digits beyond float precision are lost for this type.
      value->SetFloat(static_cast<float>(TakeFloat()));
      break;
    case kDatMarkD:
    case kDatMarkL:
      Take();
      value = std::make_unique<QEPType>(kind == kDatMarkD ? QEPType::kD : QEPType::kL);
      value->SetDouble(TakeFloat());
      break;
    case kDatTrue:
    case kDatFalse:
      Take();
      value = std::make_unique<QEPType>(QEPType::kBool);
      value->SetBool(kind == kDatTrue);
      break;
    case kDatVoid:
      Take();
      value = std::make_unique<QEPType>(QEPType::kVoid);
      break;
    case kDatString:
      value = std::make_unique<QEPType>(QEPType::kString);
      value->String() = ZRString(std::string_view(Take().text));
      break;
    case kDatHandleArray:
      Take();
      value = std::make_unique<QEPType>(QEPType::kHandleArray);
      Expect(kDatLBrace);
      while (Peek() == kDatInteger) value->HandleArray().push_back(ParseHandleRef());
      Expect(kDatRBrace);
      break;
    case kDatEvent:
      value = std::make_unique<QEPType>(QEPType::kEvent);
      ParseEvent(value->Event());
      break;
    case kDatArrayLogRecord:
      value = std::make_unique<QEPType>(QEPType::kArrayLogRecord);
      ParseArrayLogRecord(value->ArrayLogRecord());
      break;
    case kDatEventLog:
      Take();
      value = std::make_unique<QEPType>(QEPType::kEventLog);
      Expect(kDatLBrace);
      ParseArrayLogRecord(value->EventLog().log);
      ParseAlarmTable(value->EventLog());
      Expect(kDatRBrace);
      break;
    case kDatSchedule:
      value = std::make_unique<QEPType>(QEPType::kSchedule);
      ParseSchedule(value->Schedule());
      break;
    default:
      Fail();
  }
  value->SetAvailable(available);
  return value;
}

void Parser::ParseEvent(QEPEvent& event) {
  Expect(kDatEvent);
  Expect(kDatLBrace);
  // Only the low eight bits are kept, so 300 is stored as 44.
  event.priority = static_cast<uint8_t>(TakeUnsigned());
  event.secondNumber = static_cast<uint8_t>(TakeUnsigned());
  event.firstHandle = ParseHandleRef();
  event.firstValue = TakeText();
  event.secondHandle = ParseHandleRef();
  event.secondValue = TakeText();
  Expect(kDatRBrace);
}

// Expects its own keyword because it serves both as a value of its own and as the required first
// part of an event log.
void Parser::ParseArrayLogRecord(QEPArrayLogRecord& record) {
  Expect(kDatArrayLogRecord);
  Expect(kDatLBrace);
  record.Resize(TakeUnsigned());
  record.second = TakeUnsigned();
  record.third = TakeUnsigned();
  while (Peek() == kDatLogRecord) {
    Take();
    Expect(kDatLBrace);
    // A fresh entry for each record, so values do not carry over. Its time is the one number of
    // the format read with the full 64 bits.
    QEPLogRecord entry;
    entry.number = TakeUnsigned();
    entry.time = TakeInteger64();
    while (IsValueStart(Peek())) entry.values.push_back(std::move(*ParseValue()));
    Expect(kDatRBrace);
    record.records.push_back(std::move(entry));
  }
  Expect(kDatRBrace);
}

void Parser::ParseAlarmTable(QEPEventLog& log) {
  Expect(kDatAlarmTable);
  Expect(kDatLBrace);
  while (Peek() == kDatAlarm) {
    Take();
    Expect(kDatLBrace);
    QEPAlarm alarm;
    alarm.handle = ParseHandleRef();
    alarm.firstByte = static_cast<uint8_t>(TakeUnsigned());
    alarm.number = TakeUnsigned();
    alarm.secondByte = static_cast<uint8_t>(TakeUnsigned());
    Expect(kDatRBrace);
    // When a handle occurs twice, the later alarm replaces the earlier one.
    log.alarms.insert_or_assign(alarm.handle, alarm);
  }
  Expect(kDatRBrace);
}

// "{" numbers "}" into store(index, number); more than limit numbers end the parse unreported.
template <class Store>
void Parser::ParseNumberList(uint32_t limit, bool atLeastOne, Store store) {
  Expect(kDatLBrace);
  uint32_t count = 0;
  if (atLeastOne && Peek() != kDatInteger) Fail();
  while (Peek() == kDatInteger) {
    // Tested before the store, which keeps the index below limit for callers that write into fixed
    // arrays. Exactly limit numbers are accepted and one more aborts. A shorter list leaves the
    // remaining entries as they were.
    if (count == limit) throw ParseAbort{};
    store(count++, TakeUnsigned());
  }
  Expect(kDatRBrace);
}

void Parser::ParseSchedule(QEPSchedule& schedule) {
  Expect(kDatSchedule);
  Expect(kDatLBrace);
  Expect(kDatStartDate);
  Expect(kDatLBrace);
  // Read into variables one by one because C++ does not fix the order in which call arguments are
  // evaluated; taken inside the call, the year, month and day could be swapped.
  int32_t year = TakeSigned();
  int32_t month = TakeSigned();
  int32_t day = TakeSigned();
  Expect(kDatRBrace);
  schedule.startDate = JulianDayFromDate(year, month, day);
  Expect(kDatCalendar);
  ParseNumberList(QEPSchedule::kCalendarEntries, true,
                  [&](uint32_t i, uint32_t v) { schedule.calendar[i] = v; });
  Expect(kDatProfiles);
  ParseNumberList(QEPSchedule::kProfileEntries, true,
                  [&](uint32_t i, uint32_t v) { schedule.profiles[i] = v; });
  Expect(kDatActivities);
  // The activities are appended, not written by index, so the list has to start empty. It is also
  // the one list of the schedule that may have no entries.
  schedule.activities.clear();
  ParseNumberList(QEPSchedule::kMaxActivities, false,
                  [&](uint32_t, uint32_t v) { schedule.activities.push_back(v); });
  Expect(kDatProfileLabels);
  Expect(kDatLBrace);
  // Follows the rules of ParseNumberList with at least one entry, but for strings.
  uint32_t count = 0;
  if (Peek() != kDatString) Fail();
  while (Peek() == kDatString) {
    if (count == QEPSchedule::kProfileLabels) throw ParseAbort{};
    schedule.labels[count++] = ZRString(std::string_view(Take().text));
  }
  // The first brace closes the labels, the second the schedule.
  Expect(kDatRBrace);
  Expect(kDatRBrace);
}

}  // namespace

std::unique_ptr<ObjList> ParseDatTree(std::string_view text, std::ostream& diagnostics) {
  std::unique_ptr<ObjList> tree = Parser(text, diagnostics).Run();
  // The exception carries only a general text; the details and line numbers have gone to
  // diagnostics.
  if (!tree) throw BadDataFile(kParseErrorText);
  return tree;
}

std::unique_ptr<ObjList> ParseDatTree(std::istream& in, std::ostream& diagnostics) {
  // Stream buffer iterators read the characters as they are, where formatted reading would skip
  // the white space and line breaks that separate tokens and give messages their lines. The string
  // outlives the parser, which works on a view of it.
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  return ParseDatTree(std::string_view(text), diagnostics);
}
