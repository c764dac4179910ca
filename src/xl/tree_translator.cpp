/*
 * Answers a statement from the device side first and turns to the device's object tree only when
 * that gives null. While a program response is being made, the first statement to reach the tree
 * takes its read lock and later ones reuse it through DispatchLocked. Outside a response no lock
 * is kept here, and Dispatch is handed the tree reference instead.
 */
#include "xl/tree_translator.h"

#include "tools/zrxmsg.h"

namespace XLVYR {

DUQType* TreeTranslator::InvokeStatement(uint32_t handle, uint32_t methodId, DUQType* argument) {
  if (DUQType* answer = InvokeOnDevice(handle, methodId, argument)) return answer;
  return InvokeOnTree(handle, methodId, argument);
}

DUQType* TreeTranslator::InvokeOnTree(uint32_t handle, uint32_t methodId, DUQType* argument) {
  const IRefPtr<TranslationTree>* tree = HeldTree();
  // Both a missing holder and a holder with no tree lead to mCallTree. If GetTree leaves that
  // null, the statement throws and the next one asks again.
  if (!tree || !*tree) {
    if (!mCallTree) GetTree(mCallTree);
    tree = &mCallTree;
  }
  if (!*tree) throw ProgramError("No tree");
  if (!mInResponse) return VYRMethodInvoker::Dispatch(*this, handle, *tree, methodId, argument);
  // The response's read lock serves every statement of it.
  if (!mResponseRead) mResponseRead.emplace((*tree)->Lock());
  return VYRMethodInvoker::DispatchLocked(*this, handle, **tree, methodId, argument);
}

void TreeTranslator::MakeProgramResponse(IRefPtr<XL::Response>& out, VYRRequest& request) {
  // Released on this thread, by this call, whatever it throws.
  struct Scope {
    TreeTranslator& t;
    explicit Scope(TreeTranslator& translator) : t(translator) { t.mInResponse = true; }
    ~Scope() {
      t.mResponseRead.reset();
      t.mInResponse = false;
    }
  } scope(*this);
  VYRProgramTranslator::MakeProgramResponse(out, request);
}

}  // namespace XLVYR
