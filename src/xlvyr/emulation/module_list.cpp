/*
 * Turns a device's modules into an execution order by rank: 0 for a feedback module, otherwise one
 * more than the highest rank among the modules that feed it. Sequence seeds a rank map with the
 * stored handles, lets RankModule follow input registers back to their parent modules, then sorts
 * by rank and publishes the result through an atomic flag. The dictionary owns the modules, while
 * the execution vector holds plain pointers to them.
 */
#include "xlvyr/emulation/module_list.h"

#include <algorithm>

#include "tools/format.h"
#include "tools/zrxmsg.h"
#include "vyr/tree/moduleobj.h"
#include "vyr/tree/registerobj.h"
#include "xlvyr/emulation/module_setup.h"

QEPP_ModuleList::QEPP_ModuleList() {
  mExecution.reserve(11);
}

QEPP_ModuleList::~QEPP_ModuleList() {
  std::lock_guard<std::mutex> guard(mLock);
  // The plain pointers go first, so that none outlives the reference that keeps its module alive.
  mExecution.clear();
  mModules.Clear();
}

void QEPP_ModuleList::AddModule(const IRefPtr<QEPP_ModuleBase>& module) {
  if (!module) return;
  if (Sequenced()) {
    throw ZRXmsg("A sequenced module list cannot take further modules");
  }
  std::lock_guard<std::mutex> guard(mLock);
  if (IRefPtr<QEPP_ModuleBase>* stored = mModules.Find(module->Handle())) {
    *stored = module;
  } else {
    mModules.Insert(module->Handle(), module);
  }
}

uint32_t QEPP_ModuleList::Count() const {
  std::lock_guard<std::mutex> guard(mLock);
  return mModules.Count();
}

// The pointer carries no reference of its own, so it is good only while the list keeps that
// module.
QEPP_ModuleBase* QEPP_ModuleList::Find(uint32_t handle) const {
  std::lock_guard<std::mutex> guard(mLock);
  const IRefPtr<QEPP_ModuleBase>* stored = mModules.Find(handle);
  return stored != nullptr ? stored->Get() : nullptr;
}

bool QEPP_ModuleList::Sequence(const IRefPtr<TranslationTree>& tree, ZRString* why) {
  if (Sequenced()) return true;
  std::lock_guard<std::mutex> guard(mLock);
  if (!tree) {
    if (why != nullptr) *why = "No tree to order the modules by.";
    return false;
  }
  TranslationTreeReader reader(tree);

  // The rank map is filled in Modules order with the same buckets, so a stable sort by rank
  // gives the order of ties: the bucket of the handle, then the order of adding.
  RankMap ranks(11);
  std::vector<uint32_t> order;
  order.reserve(mModules.Count());
  mModules.ForEach([&](uint32_t handle, const IRefPtr<QEPP_ModuleBase>&) {
    ranks.Insert(handle, kNotRanked);
    order.push_back(handle);
  });
  uint32_t failures = 0;
  ZRString first;  // the first failure's text
  for (uint32_t handle : order) {
    // Ranked already as the source of an earlier module. A module that a failure left at kRanking
    // is passed over too; that failure was counted in the call that reached it.
    if (*ranks.Find(handle) != kNotRanked) continue;
    const int32_t rank = RankModule(ranks, reader, handle, first);
    if (rank == kNotRanked || rank == kRanking) ++failures;
  }
  // The flag and the execution vector stay untouched on failure, so a later call starts again with
  // a fresh rank map.
  if (failures != 0) {
    if (why != nullptr) *why = first;
    return false;
  }

  // A feedback module has rank 0, a module that reads only meter registers 1, and a module that
  // reads the latter's output 2.
  std::stable_sort(order.begin(), order.end(),
                   [&](uint32_t a, uint32_t b) { return *ranks.Find(a) < *ranks.Find(b); });
  mExecution.clear();
  for (uint32_t handle : order) mExecution.push_back(mModules.Find(handle)->Get());
  // Stored last: the release pairs with the acquire in Sequenced, so a thread that reads true also
  // sees the finished vector without taking the lock.
  mSequenced.store(true, std::memory_order_release);
  return true;
}

// Depth-first: the handle is marked kRanking before its inputs are followed, so meeting the mark
// again means a loop. The real rank replaces the mark only on success. The result is kNotRanked
// for a module or input handle the tree cannot resolve, and kRanking for a loop or a source that
// failed.
int32_t QEPP_ModuleList::RankModule(RankMap& ranks, const TreeReader& tree, uint32_t handle,
                                    ZRString& why) {
  if (int32_t* own = ranks.Find(handle)) {
    *own = kRanking;
  } else {
    ranks.Insert(handle, kRanking);
  }
  const VYRObj* found = tree.Find(handle);
  // Only the first failure is told: the others follow from it.
  const auto fail = [&](int32_t rank, const ZRString& reason) {
    if (why.IsEmpty()) why = XLVYR::NameModule(handle, found) + ": " + reason;
    return rank;
  };
  const auto* module = dynamic_cast<const ModuleObj*>(found);
  if (module == nullptr) return fail(kNotRanked, "no module object of the tree.");

  int32_t rank = 1;
  // Its inputs are not followed, which is what breaks a loop. If module 30 reads feedback module
  // 40 and 40 reads 30, then 40 gets 0 and 30 gets 1, so 40 runs before the module that feeds it.
  if (module->ClassId() == kFeedbackModuleClass) {
    rank = 0;
  } else if (module->Inputs() != nullptr && !module->Inputs()->empty()) {
    int32_t highest = 0;
    for (const CompleteObjectHandle& input : *module->Inputs()) {
      // Handle 0 is an unlinked input and puts no demand on the order; with no linked input at all
      // the rank is 1.
      if (input.Handle() == 0) continue;
      const auto* reg = dynamic_cast<const RegisterObj*>(tree.Find(input.Handle()));
      if (reg == nullptr) {
        return fail(kNotRanked, ZRString("input handle ") + ULongToString(input.Handle()) +
                                    " is no register of the tree.");
      }
      int32_t ownerRank = 0;  // a register of the meter or of a module that is not emulated
      if (const int32_t* owner = ranks.Find(reg->ParentHandle())) {
        ownerRank = *owner;
        // A source that failed earlier also still carries this mark. The loop text is then
        // dropped, because the earlier failure has already filled why.
        if (ownerRank == kRanking) {
          return fail(kRanking, ZRString("input handle ") + ULongToString(input.Handle()) +
                                    " comes from module handle " +
                                    ULongToString(reg->ParentHandle()) +
                                    " in a loop without a feedback module.");
        }
        if (ownerRank == kNotRanked) {
          ownerRank = RankModule(ranks, tree, reg->ParentHandle(), why);
          // The source has already given its reason, so only the failure is passed up.
          if (ownerRank == kNotRanked || ownerRank == kRanking) return kRanking;
        }
      }
      highest = std::max(highest, ownerRank);
    }
    rank = highest + 1;
  }
  *ranks.Find(handle) = rank;
  return rank;
}
