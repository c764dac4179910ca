// The tree translator: a statement that the device side leaves unanswered is answered from the
// device's object tree by the method invoker.
#pragma once

#include <optional>

#include "xl/method_invoker.h"
#include "xl/program_translator.h"

namespace XLVYR {

class TreeTranslator : public VYRProgramTranslator, public VYRMethodInvoker {
 public:
  DUQType* InvokeStatement(uint32_t handle, uint32_t methodId, DUQType* argument) override;
  // Holds the tree's read lock from the first statement that reads the tree to the end of the
  // response, so that the statements of one response announce one reader, not one each.
  void MakeProgramResponse(IRefPtr<XL::Response>& out, VYRRequest& request) override;

  // The device's tree; null when none is loaded.
  virtual void GetTree(IRefPtr<TranslationTree>& out) = 0;
  // The tree the translator holds itself and keeps from the first statement to the end of the
  // request, or null (the default): then the request takes a hold of its own through GetTree.
  // Read through this, the statements leave the tree's shared count alone.
  virtual const IRefPtr<TranslationTree>* HeldTree() const { return nullptr; }
  // The device side's answer, or null to leave the statement to the tree.
  virtual DUQType* InvokeOnDevice(uint32_t handle, uint32_t methodId, DUQType* argument) = 0;
  // "No tree" when no tree is loaded.
  virtual DUQType* InvokeOnTree(uint32_t handle, uint32_t methodId, DUQType* argument);

 private:
  // The tree of this call, fetched at its first statement: a translator lives for one request,
  // so its statements all read one tree, and the shared holder's count changes once per request
  // instead of once per statement.
  IRefPtr<TranslationTree> mCallTree;
  bool mInResponse = false;
  std::optional<Win32::ReadWriteLock::ReadAcquire> mResponseRead;
};

}  // namespace XLVYR
