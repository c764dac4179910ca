/*
 * Supplies the default step from each class to its base. The calls are virtual, so a visitor's
 * override takes over wherever the chain reaches it: an EventLogRegisterObj passes through the
 * log, array and plain register overloads before it ends at VYRObj.
 */
#include "vyr/tree/vyrobj_visitor.h"

#include "vyr/tree/moduleobj.h"
#include "vyr/tree/registerclasses.h"

// The chain ends here, so an object whose classes have no override is passed over silently.
void VYRObjVisitor::Visit(const VYRObj&) {}
void VYRObjVisitor::Visit(const RegisterObj& obj) {
  // The cast selects the base overload; without it the method would call itself endlessly.
  Visit(static_cast<const VYRObj&>(obj));
}
void VYRObjVisitor::Visit(const CalendarObj& obj) {
  Visit(static_cast<const RegisterObj&>(obj));
}
void VYRObjVisitor::Visit(const ArrayRegisterObj& obj) {
  Visit(static_cast<const RegisterObj&>(obj));
}
void VYRObjVisitor::Visit(const LogRegisterObj& obj) {
  Visit(static_cast<const ArrayRegisterObj&>(obj));
}
void VYRObjVisitor::Visit(const EventLogRegisterObj& obj) {
  Visit(static_cast<const LogRegisterObj&>(obj));
}
void VYRObjVisitor::Visit(const BoundedObj& obj) {
  Visit(static_cast<const RegisterObj&>(obj));
}
void VYRObjVisitor::Visit(const EnumObj& obj) {
  Visit(static_cast<const RegisterObj&>(obj));
}
void VYRObjVisitor::Visit(const AddressRegisterObj& obj) {
  Visit(static_cast<const RegisterObj&>(obj));
}
void VYRObjVisitor::Visit(const BoolObj& obj) {
  Visit(static_cast<const RegisterObj&>(obj));
}
void VYRObjVisitor::Visit(const ModuleObj& obj) {
  Visit(static_cast<const VYRObj&>(obj));
}
void VYRObjVisitor::Visit(const ManagerObj& obj) {
  Visit(static_cast<const ModuleObj&>(obj));
}
