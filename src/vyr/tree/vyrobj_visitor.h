// The double dispatch through which the tree writers reach the objects of a tree without the
// objects knowing any file format. Each Visit of a class forwards by default to its base's, so
// a visitor overrides only the classes it treats apart.
#pragma once

class VYRObj;
class RegisterObj;
class CalendarObj;
class ArrayRegisterObj;
class LogRegisterObj;
class EventLogRegisterObj;
class BoundedObj;
class EnumObj;
class AddressRegisterObj;
class BoolObj;
class ModuleObj;
class ManagerObj;

class VYRObjVisitor {
 public:
  virtual ~VYRObjVisitor() = default;

  virtual void Visit(const VYRObj& obj);
  virtual void Visit(const RegisterObj& obj);          // -> VYRObj
  virtual void Visit(const CalendarObj& obj);          // -> RegisterObj
  virtual void Visit(const ArrayRegisterObj& obj);     // -> RegisterObj
  virtual void Visit(const LogRegisterObj& obj);       // -> ArrayRegisterObj
  virtual void Visit(const EventLogRegisterObj& obj);  // -> LogRegisterObj
  virtual void Visit(const BoundedObj& obj);           // -> RegisterObj
  virtual void Visit(const EnumObj& obj);              // -> RegisterObj
  virtual void Visit(const AddressRegisterObj& obj);   // -> RegisterObj
  virtual void Visit(const BoolObj& obj);              // -> RegisterObj
  virtual void Visit(const ModuleObj& obj);            // -> VYRObj
  virtual void Visit(const ManagerObj& obj);           // -> ModuleObj
};
