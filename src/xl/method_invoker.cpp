/*
 * Answers numbered method calls on the objects of a translation tree. Dispatch holds the tree's
 * read lock while DispatchLocked finds the object by its handle and lets a visitor pick the
 * handler for its class. A handler's switch answers the ids it knows and passes the others to a
 * more general handler, until InvokeObj ends the chain with an unknown method error. Failures
 * found on the way are returned as ExceptionType values, and answers are built in the argument's
 * own blob.
 */
#include "xl/method_invoker.h"

#include <cstdio>
#include <initializer_list>

#include "vyr/tree/classtables.h"
#include "vyr/tree/moduleobj.h"
#include "vyr/tree/registerclasses.h"
#include "vyr/tree/registerobj.h"
#include "vyr/tree/vyrobj_visitor.h"
#include "vyr/typescpp/duqhandles.h"
#include "xl/vyr_translator.h"

namespace XLVYR {

namespace {

// Per-statement error codes.
constexpr uint32_t kWrongArgument = 3;
// Given for ids that a handler recognises but does not carry out; kUnknownMethod is left for ids
// that no handler along the chain took.
constexpr uint32_t kRefused = 4;
constexpr uint32_t kNotAvailable = 5;
constexpr uint32_t kUnknownMethod = 6;
constexpr uint32_t kNoObject = 9;

constexpr uint32_t kReadSecurityLevel = 129;
constexpr uint32_t kReadAllSecurityLevels = 130;

using LevelOneList = std::initializer_list<uint32_t>;
// These lists count only for objects without a security table. They are not merged along the
// handler chain, so each must name every id its handler is to report; that is why the bool list
// repeats 22 and 128.
constexpr LevelOneList kRegisterLevelOne = {22, 128};
constexpr LevelOneList kBoolLevelOne = {22, 128, 500, 501};
constexpr LevelOneList kModuleLevelOne = {128, 1001};
constexpr LevelOneList kManagerLevelOne = {128, 1500, 1501};

// A refusal or a missing value carries a void value; a wrong argument carries the argument.
DUQType* Error(uint32_t code, DUQType* argument) {
  MemoryBlob* blob = argument->blob();
  if (code == kWrongArgument) return new (blob) ExceptionType(blob, code, *argument);
  return new (blob) ExceptionType(blob, code, *new (blob) VoidType(blob));
}

DUQType* Unsigned(DUQType* argument, uint32_t value) {
  return new (argument->blob()) UnsignedType(argument->blob(), value);
}

DUQType* Boolean(DUQType* argument, uint32_t value) {
  return new (argument->blob()) BooleanType(argument->blob(), value);
}

DUQType* Text(DUQType* argument, const ZRString& text) {
  return DUQMakeChar08Array(argument->blob(), text.View(), true);
}

bool IsIn(uint32_t id, LevelOneList ids) {
  for (uint32_t i : ids)
    if (i == id) return true;
  return false;
}

// Appends one entry per table row, in the table's own order.
DUQType* SecurityArray(DUQType* argument, const SecurityLevelTable& table) {
  MemoryBlob* blob = argument->blob();
  auto* array = new (blob) DUQStrucArray<MethodSecurityType>(blob);
  for (const auto& [method, level] : table) AppendMethodSecurity(&method, &level, *array);
  return array;
}

// Methods 129 and 130 of an object, with the default level-1 list of its handler.
DUQType* SecurityAnswer(VYRObj& obj, uint32_t methodId, DUQType* argument, LevelOneList levelOne) {
  const SecurityLevelTable* table = obj.SecurityLevels();
  if (methodId == kReadSecurityLevel) {
    auto* asked = dynamic_cast<UnsignedType*>(argument);
    if (!asked) return Error(kWrongArgument, argument);
    // An object's own table takes precedence, and the default list is then ignored entirely.
    // Without a table, a plain register asked about method 22 answers 1, while asking about 21
    // gives a wrong argument error, because 21 is not in its list.
    if (table) return Unsigned(argument, obj.GetSecurityLevel(asked->value()));
    if (IsIn(asked->value(), levelOne)) return Unsigned(argument, 1);
    return Error(kWrongArgument, argument);
  }
  if (table) return SecurityArray(argument, *table);
  // Method 130 does not look at its argument. Without a table the defaults are presented in the
  // same form as a real one: a bool register yields 22, 128, 500 and 501, each at level 1.
  SecurityLevelTable defaults;
  for (uint32_t m : levelOne) defaults[m] = 1;
  return SecurityArray(argument, defaults);
}

DUQType* HandleArray(DUQType* argument, const HandleList* handles) {
  // Null means the object has no such list and is an error; a list that exists but is empty still
  // goes on to become an array.
  if (!handles) return Error(kNotAvailable, argument);
  return MakeHandleArray(argument->blob(), *handles);
}

DUQType* StringArray(DUQType* argument, const std::vector<ZRString>& texts) {
  MemoryBlob* blob = argument->blob();
  auto* array = new (blob) StringArrayType(blob);
  for (const ZRString& t : texts) array->strings()->append(Text(argument, t));
  return array;
}

// The text of a bool register's state: its label, else its name, else the word.
ZRString StateText(const ZRString* label, const ZRString* name, const char* word) {
  // The choice rests on null pointers, not on empty text: a label that is present but empty is
  // returned as it is, and the name is not tried.
  if (label) return *label;
  if (name) return *name;
  return word;
}

// The handler of the object's most derived class, chosen by the object's own virtual Accept
// (one call, where a chain of casts would try each class in turn).
class HandlerChooser : public VYRObjVisitor {
 public:
  using Handler = DUQType* (VYRMethodInvoker::*)(VYRObj&, uint32_t, DUQType*);
  // Starting from the general handler means the pointer is callable even if Accept makes no Visit
  // call.
  Handler handler = &VYRMethodInvoker::InvokeObj;

  // The handlers downcast with static_cast, which checks nothing at run time. Each overload must
  // therefore select a handler that casts to the visited class or one of its bases; a wrong
  // pairing would be undefined behaviour, not an error answer.
  void Visit(const VYRObj&) override { handler = &VYRMethodInvoker::InvokeObj; }
  void Visit(const RegisterObj&) override { handler = &VYRMethodInvoker::InvokeRegisterObj; }
  void Visit(const CalendarObj&) override { handler = &VYRMethodInvoker::InvokeCalendarObj; }
  void Visit(const ArrayRegisterObj&) override {
    handler = &VYRMethodInvoker::InvokeArrayRegisterObj;
  }
  void Visit(const LogRegisterObj&) override { handler = &VYRMethodInvoker::InvokeLogRegisterObj; }
  void Visit(const EventLogRegisterObj&) override {
    handler = &VYRMethodInvoker::InvokeEventLogRegisterObj;
  }
  void Visit(const BoundedObj&) override { handler = &VYRMethodInvoker::InvokeBoundedObj; }
  void Visit(const EnumObj&) override { handler = &VYRMethodInvoker::InvokeEnumObj; }
  void Visit(const AddressRegisterObj&) override {
    handler = &VYRMethodInvoker::InvokeAddressRegisterObj;
  }
  void Visit(const BoolObj&) override { handler = &VYRMethodInvoker::InvokeBoolObj; }
  void Visit(const ModuleObj&) override { handler = &VYRMethodInvoker::InvokeModuleObj; }
  void Visit(const ManagerObj&) override { handler = &VYRMethodInvoker::InvokeManagerObj; }
};

}  // namespace

DUQType* VYRMethodInvoker::Dispatch(VYRMethodInvoker& invoker, uint32_t handle,
                                    const IRefPtr<TranslationTree>& tree, uint32_t methodId,
                                    DUQType* argument) {
  // The caller's reference keeps the tree alive for the whole call, so only the read lock is
  // taken here: statements on many threads then write no shared reference count.
  const Win32::ReadWriteLock::ReadAcquire read(tree->Lock());
  // The lock has to last until the answer is complete, because handlers read the object's fields
  // and lists through plain pointers while building it.
  return DispatchLocked(invoker, handle, *tree, methodId, argument);
}

// Takes no lock itself: the caller must already hold the tree's lock, as Dispatch does, and keep
// it until the call returns.
DUQType* VYRMethodInvoker::DispatchLocked(VYRMethodInvoker& invoker, uint32_t handle,
                                          const TranslationTree& tree, uint32_t methodId,
                                          DUQType* argument) {
  MemoryBlob* blob = argument->blob();
  VYRObj* obj = tree.Tree()->Find(handle);
  if (!obj) {
    // The longest text is 17 characters of prefix plus 8 hex digits and the terminator, 26 bytes,
    // so it fits. Handle 4096 gives "Invalid object 0x1000".
    char text[32];
    std::snprintf(text, sizeof text, "Invalid object 0x%x", handle);
    return new (blob) ExceptionType(blob, kNoObject, *argument, text);
  }
  HandlerChooser chooser;
  obj->Accept(chooser);
  DUQType* answer = (invoker.*chooser.handler)(*obj, methodId, argument);
  // Handlers may pass on the result of an object's getter unchecked, as method 21 does. A null one
  // is turned into an exception value here, so callers get an answer object in every case.
  if (!answer) return new (blob) ExceptionType(blob, kWrongArgument, *argument, "Unknown error");
  return answer;
}

// Last stop for every handler: whatever id reaches the default here was claimed by none of them.
DUQType* VYRMethodInvoker::InvokeObj(VYRObj& obj, uint32_t methodId, DUQType* argument) {
  MemoryBlob* blob = argument->blob();
  switch (methodId) {
    case 1:
      return Unsigned(argument, obj.ClassId());
    case 2:
      return Text(argument, obj.GetName());
    case 3:
      return Text(argument, obj.GetLabel());
    case 128:
      // Unlike the refusals made through Error, this one carries the argument instead of a void
      // value.
      return new (blob) ExceptionType(blob, kRefused, *argument);
    case kReadSecurityLevel: {
      auto* asked = dynamic_cast<UnsignedType*>(argument);
      if (!asked) return Error(kWrongArgument, argument);
      return Unsigned(argument, obj.GetSecurityLevel(asked->value()));
    }
    case kReadAllSecurityLevels:
      // There is no default list at this level, so a missing table is an error. Registers, modules
      // and managers take methods 129 and 130 in their own handlers and do not get here with them.
      if (!obj.SecurityLevels()) return Error(kNotAvailable, argument);
      return SecurityArray(argument, *obj.SecurityLevels());
    case 131:
      return Unsigned(argument, obj.ParentHandle());
    case 132:
    case 134:
      return Error(kRefused, argument);
    case 133: {
      auto* asked = dynamic_cast<UnsignedType*>(argument);
      if (!asked) return Error(kWrongArgument, argument);
      // The argument holds the class id to test against; the comparison is between class ids, not
      // C++ types.
      return Boolean(argument, IsA(obj.ClassId(), asked->value()) ? 1 : 0);
    }
    default:
      return Error(kUnknownMethod, argument);
  }
}

// Shared tail of the register handlers. It is separate from InvokeRegisterObj so that the extra
// refusals there stay with objects routed to that handler: method 622 is refused there, but on an
// address register it ends as unknown.
DUQType* VYRMethodInvoker::InvokeRegisterCommon(VYRObj& obj, uint32_t methodId, DUQType* argument) {
  auto& reg = static_cast<RegisterObj&>(obj);
  switch (methodId) {
    case 20:
    case 22:
    case 300:
      return Error(kRefused, argument);
    case 21:
      return reg.GetValue(argument->blob());
    case kReadSecurityLevel:
    case kReadAllSecurityLevels:
      return SecurityAnswer(obj, methodId, argument, kRegisterLevelOne);
    default:
      return InvokeObj(obj, methodId, argument);
  }
}

DUQType* VYRMethodInvoker::InvokeBoundedObj(VYRObj& obj, uint32_t methodId, DUQType* argument) {
  auto& bounded = static_cast<BoundedObj&>(obj);
  switch (methodId) {
    case 540: {
      const BoundList* bounds = bounded.Bounds();
      // The size check guards the two index reads below. A single bound counts as none, and
      // entries past the second are ignored: bounds 0, 100 and 7 answer 0 and 100.
      if (!bounds || bounds->size() < 2) return Error(kNotAvailable, argument);
      auto* array = new (argument->blob()) Float64Array(argument->blob(), 2);
      array->data()[0] = (*bounds)[0];
      array->data()[1] = (*bounds)[1];
      return array;
    }
    case 541:
      return Error(kRefused, argument);
    default:
      return InvokeRegisterCommon(obj, methodId, argument);
  }
}

DUQType* VYRMethodInvoker::InvokeBoolObj(VYRObj& obj, uint32_t methodId, DUQType* argument) {
  auto& b = static_cast<BoolObj&>(obj);
  switch (methodId) {
    // Methods 28 and 29 pass no label and so tell the name, while 30 and 31 prefer the label. With
    // the name "CL" and the label "Closed", 28 answers "CL" and 30 answers "Closed"; with neither,
    // both answer "On".
    case 28:
      return Text(argument, StateText(nullptr, b.OnName(), "On"));
    case 29:
      return Text(argument, StateText(nullptr, b.OffName(), "Off"));
    case 30:
      return Text(argument, StateText(b.OnLabel(), b.OnName(), "On"));
    case 31:
      return Text(argument, StateText(b.OffLabel(), b.OffName(), "Off"));
    case 32: {
      // The cast also covers a null value, so a state that cannot be read as a number is reported
      // as not available instead of being taken for off.
      auto* value = dynamic_cast<NumericType*>(b.GetValue(argument->blob()));
      if (!value) return Error(kNotAvailable, argument);
      return value->isTrue() ? Text(argument, StateText(b.OnLabel(), b.OnName(), "On"))
                             : Text(argument, StateText(b.OffLabel(), b.OffName(), "Off"));
    }
    case 500:
    case 501:
      return Error(kRefused, argument);
    // Must be caught before the fall-through, since InvokeRegisterCommon would answer from the
    // shorter register list, which lacks 500 and 501.
    case kReadSecurityLevel:
    case kReadAllSecurityLevels:
      return SecurityAnswer(obj, methodId, argument, kBoolLevelOne);
    default:
      return InvokeRegisterCommon(obj, methodId, argument);
  }
}

DUQType* VYRMethodInvoker::InvokeEnumObj(VYRObj& obj, uint32_t methodId, DUQType* argument) {
  if (methodId != 520) return InvokeRegisterCommon(obj, methodId, argument);
  const EnumOptions* options = static_cast<EnumObj&>(obj).Options();
  if (!options) return Error(kNotAvailable, argument);
  // Only the texts are answered, in the order the options are held, so a position need not equal
  // an option's index: options 0 and 2 land at positions 0 and 1.
  std::vector<ZRString> texts;
  for (const auto& [index, text] : *options) texts.push_back(text);
  return StringArray(argument, texts);
}

DUQType* VYRMethodInvoker::InvokeCalendarObj(VYRObj& obj, uint32_t methodId, DUQType* argument) {
  auto& cal = static_cast<CalendarObj&>(obj);
  MemoryBlob* blob = argument->blob();
  switch (methodId) {
    // The getters' results go back unchecked; a null from one of them surfaces as the "Unknown
    // error" exception of DispatchLocked.
    case 601:
      return cal.GetCalendarValue(blob);
    case 603:
      return cal.GetProfileValue(blob);
    case 605:
      return cal.GetProfileLabels(blob);
    case 607:
      return cal.GetProfileNames(blob);
    case 602:
    case 604:
    case 606:
      return Error(kRefused, argument);
    case 608:
      return Unsigned(argument, cal.ActivityDepth());
    default:
      return InvokeRegisterCommon(obj, methodId, argument);
  }
}

DUQType* VYRMethodInvoker::InvokeArrayRegisterObj(VYRObj& obj, uint32_t methodId,
                                                  DUQType* argument) {
  auto& array = static_cast<ArrayRegisterObj&>(obj);
  switch (methodId) {
    case 35:
      return Unsigned(argument, array.Depth());
    case 36:
      return Error(kRefused, argument);
    case 37:
      return Unsigned(argument, array.Rollover());
    default:
      // Reading the value with method 21 comes from the common handler, as for the other
      // registers.
      return InvokeRegisterCommon(obj, methodId, argument);
  }
}

DUQType* VYRMethodInvoker::InvokeLogRegisterObj(VYRObj& obj, uint32_t methodId, DUQType* argument) {
  switch (methodId) {
    case 40:
      return Unsigned(argument, static_cast<LogRegisterObj&>(obj).Position());
    case 41:
      return Error(kRefused, argument);
    default:
      // Goes straight to the common handler, not through the array one, so methods 35 and 37 are
      // unknown on a log register.
      return InvokeRegisterCommon(obj, methodId, argument);
  }
}

DUQType* VYRMethodInvoker::InvokeEventLogRegisterObj(VYRObj& obj, uint32_t methodId,
                                                     DUQType* argument) {
  switch (methodId) {
    case 45:
    case 46:
      return Error(kRefused, argument);
    case 560:
      return Unsigned(argument, static_cast<EventLogRegisterObj&>(obj).AlarmRollover());
    default:
      // Method 40 is answered by the log register handler, which casts the object to
      // LogRegisterObj; this relies on the event log class deriving from it.
      return InvokeLogRegisterObj(obj, methodId, argument);
  }
}

DUQType* VYRMethodInvoker::InvokeAddressRegisterObj(VYRObj& obj, uint32_t methodId,
                                                    DUQType* argument) {
  if (methodId != 627) return InvokeRegisterCommon(obj, methodId, argument);
  return HandleArray(argument, static_cast<AddressRegisterObj&>(obj).AllowedClasses());
}

DUQType* VYRMethodInvoker::InvokeRegisterObj(VYRObj& obj, uint32_t methodId, DUQType* argument) {
  // Both ranges include their ends: 583 and 595 are refused, while 596 passes on and ends as an
  // unknown method.
  if ((methodId >= 583 && methodId <= 595) || (methodId >= 621 && methodId <= 624))
    return Error(kRefused, argument);
  return InvokeRegisterCommon(obj, methodId, argument);
}

DUQType* VYRMethodInvoker::InvokeModuleObj(VYRObj& obj, uint32_t methodId, DUQType* argument) {
  auto& module = static_cast<ModuleObj&>(obj);
  MemoryBlob* blob = argument->blob();
  switch (methodId) {
    case 80:
      return Unsigned(argument, module.SetupCounter());
    case 81:
      return Unsigned(argument, module.UpdateCounter());
    case 1000:
      // Optional parts of a module are pointers, and a null one is answered as not available, so a
      // client can tell a missing part from an empty one.
      if (!module.Inputs()) return Error(kNotAvailable, argument);
      return MakeHandleStrucArray(*module.Inputs(), blob);
    case 1002: {
      if (!module.InputClasses()) return Error(kNotAvailable, argument);
      // The answer is an array of arrays: one inner handle array for each entry of the input
      // classes, in the same order.
      auto* arrays = new (blob) UnsignedArrayArrayType(blob);
      for (const auto& entry : module.InputClasses()->Entries())
        arrays->arrays()->append(MakeHandleArray(blob, entry));
      return arrays;
    }
    case 1003:
      return HandleArray(argument, module.Outputs());
    case 1004:
      return HandleArray(argument, module.Setups());
    case 1005:
      if (!module.UpdatePeriod()) return Error(kNotAvailable, argument);
      return Text(argument, *module.UpdatePeriod());
    case 1007:
      if (!module.InputNames()) return Error(kNotAvailable, argument);
      return StringArray(argument, *module.InputNames());
    case 1030:
      return Boolean(argument, static_cast<uint32_t>(module.State()));
    case 1001:
    case 1006:
    case 1020:
    case 1021:
    case 1022:
    case 1031:
    case 1032:
      return Error(kRefused, argument);
    case kReadSecurityLevel:
    case kReadAllSecurityLevels:
      return SecurityAnswer(obj, methodId, argument, kModuleLevelOne);
    default:
      // Modules are not registers, so the register handlers are skipped and ids such as 20 to 22
      // end as unknown.
      return InvokeObj(obj, methodId, argument);
  }
}

DUQType* VYRMethodInvoker::InvokeManagerObj(VYRObj& obj, uint32_t methodId, DUQType* argument) {
  auto& manager = static_cast<ManagerObj&>(obj);
  switch (methodId) {
    case 100:
      return Unsigned(argument, manager.AggregateSetupCounter());
    case 101:
    case 1500:
    case 1501:
    case 1503:
    case 1504:
      return Error(kRefused, argument);
    case 1502:
      return Unsigned(argument, manager.ManagedClass());
    case 1505:
      return Boolean(argument, static_cast<uint32_t>(manager.CollectiveState()));
    case 1506:
      // Kept as clients know it: the capacity answered in a boolean value.
      return Boolean(argument, manager.Capacity());
    // Caught here so that the manager's list applies; the module handler below would answer from
    // its own list, without 1500 and 1501.
    case kReadSecurityLevel:
    case kReadAllSecurityLevels:
      return SecurityAnswer(obj, methodId, argument, kManagerLevelOne);
    default:
      // A manager also answers the module methods, for example 1003 for its outputs. The handler
      // called casts to ModuleObj, so ManagerObj has to derive from it.
      return InvokeModuleObj(obj, methodId, argument);
  }
}

}  // namespace XLVYR
