// The method invoker: answers a statement from the device's object tree. It finds the object,
// chooses the handler of its most derived class and answers a typed value, or an ExceptionType
// for a per-statement error. It never changes the tree: every write is refused.
#pragma once

#include <cstdint>

#include "tools/utils/refptr.h"
#include "vyr/tree/translationtree.h"
#include "vyr/typescpp/duqtypes.h"

class VYRObj;

namespace XLVYR {

class VYRMethodInvoker {
 public:
  virtual ~VYRMethodInvoker() = default;

  // Each handler answers the methods of its class and passes the others to the handler of the
  // base class; every value it makes lives in the argument's arena.
  virtual DUQType* InvokeObj(VYRObj& obj, uint32_t methodId, DUQType* argument);
  virtual DUQType* InvokeRegisterCommon(VYRObj& obj, uint32_t methodId, DUQType* argument);
  virtual DUQType* InvokeBoundedObj(VYRObj& obj, uint32_t methodId, DUQType* argument);
  virtual DUQType* InvokeBoolObj(VYRObj& obj, uint32_t methodId, DUQType* argument);
  virtual DUQType* InvokeEnumObj(VYRObj& obj, uint32_t methodId, DUQType* argument);
  virtual DUQType* InvokeCalendarObj(VYRObj& obj, uint32_t methodId, DUQType* argument);
  virtual DUQType* InvokeArrayRegisterObj(VYRObj& obj, uint32_t methodId, DUQType* argument);
  virtual DUQType* InvokeLogRegisterObj(VYRObj& obj, uint32_t methodId, DUQType* argument);
  virtual DUQType* InvokeEventLogRegisterObj(VYRObj& obj, uint32_t methodId, DUQType* argument);
  virtual DUQType* InvokeAddressRegisterObj(VYRObj& obj, uint32_t methodId, DUQType* argument);
  virtual DUQType* InvokeRegisterObj(VYRObj& obj, uint32_t methodId, DUQType* argument);
  virtual DUQType* InvokeModuleObj(VYRObj& obj, uint32_t methodId, DUQType* argument);
  virtual DUQType* InvokeManagerObj(VYRObj& obj, uint32_t methodId, DUQType* argument);

  // Looks the handle up under the tree's read lock and answers the statement: code 9 "Invalid
  // object 0x..." for an unknown handle, code 3 "Unknown error" when a handler made nothing.
  static DUQType* Dispatch(VYRMethodInvoker& invoker, uint32_t handle,
                           const IRefPtr<TranslationTree>& tree, uint32_t methodId,
                           DUQType* argument);
  // As Dispatch, for a caller that holds the tree's read lock on this thread already.
  static DUQType* DispatchLocked(VYRMethodInvoker& invoker, uint32_t handle,
                                 const TranslationTree& tree, uint32_t methodId, DUQType* argument);
};

}  // namespace XLVYR
