// A device's emulated modules and the order in which a calculation pass runs them: every module
// after the modules that produce its inputs, feedback modules first so that they break loops.
//
// The list is filled and sequenced by the device set-up, then handed to a calculation engine,
// which reads Sequenced and Execution without the list's lock. So a sequenced list is never
// changed again: AddModule on it is refused, and a device's modules change only by a new list.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "tools/uint32dictionary.h"
#include "tools/utils/refptr.h"
#include "vyr/tree/translationtree.h"
#include "xlvyr/emulation/module_base.h"

class QEPP_ModuleList : public RefBase {
 public:
  static constexpr uint32_t kFeedbackModuleClass = 567;
  // Ranks of the rank map besides the valid ranks 0 and up.
  static constexpr int32_t kNotRanked = -1;  // also: a failed look-up
  static constexpr int32_t kRanking = -2;    // also: a cycle

  QEPP_ModuleList();
  ~QEPP_ModuleList() override;
  QEPP_ModuleList(const QEPP_ModuleList&) = delete;
  QEPP_ModuleList& operator=(const QEPP_ModuleList&) = delete;

  // Stores the module under its handle, replacing a module stored there before. A sequenced
  // list raises ZRXmsg: an engine may be running its modules.
  void AddModule(const IRefPtr<QEPP_ModuleBase>& module);
  // Orders the modules; true when Execution is valid. A list that is already sequenced answers
  // true at once. Fails for a module or input handle the tree lacks, an input that is not a
  // register, and a cycle of modules that are not feedback modules; why, when given, then names
  // the first module that failed, its class and the reason.
  bool Sequence(const IRefPtr<TranslationTree>& tree, ZRString* why = nullptr);

  bool Sequenced() const { return mSequenced.load(std::memory_order_acquire); }
  // The modules in execution order; complete and unchanging once Sequenced answers true.
  const std::vector<QEPP_ModuleBase*>& Execution() const { return mExecution; }
  uint32_t Count() const;
  // Null when no module is stored under the handle.
  QEPP_ModuleBase* Find(uint32_t handle) const;

 private:
  using RankMap = Uint32Dictionary<int32_t>;
  static int32_t RankModule(RankMap& ranks, const TreeReader& tree, uint32_t handle, ZRString& why);

  mutable std::mutex mLock;  // Modules, Execution and the ordering
  Uint32Dictionary<IRefPtr<QEPP_ModuleBase>> mModules{11};
  std::vector<QEPP_ModuleBase*> mExecution;
  std::atomic<bool> mSequenced{false};
};
