#include "xl/tree_translator.h"

#include "tools/zrxmsg.h"

namespace XLVYR {

DUQType* TreeTranslator::InvokeStatement(uint32_t handle, uint32_t methodId, DUQType* argument) {
  if (DUQType* answer = InvokeOnDevice(handle, methodId, argument)) return answer;
  return InvokeOnTree(handle, methodId, argument);
}

DUQType* TreeTranslator::InvokeOnTree(uint32_t handle, uint32_t methodId, DUQType* argument) {
  if (!mCallTree) GetTree(mCallTree);
  if (!mCallTree) throw ProgramError("No tree");
  return VYRMethodInvoker::Dispatch(*this, handle, mCallTree, methodId, argument);
}

}  // namespace XLVYR
