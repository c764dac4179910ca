/*
 * Implements the module and manager objects of the tree: how they take over their data, copy
 * themselves and present themselves to a visitor. Construction moves the argument structures in,
 * and cloning rebuilds such structures from the members and passes them to the same constructors.
 * A manager reuses the module's part and adds its own data.
 */
#include "vyr/tree/moduleobj.h"

#include "vyr/tree/vyrobj_visitor.h"

namespace {

template <class T>
std::unique_ptr<T> CopyOf(const T* p) {
  return p ? std::make_unique<T>(*p) : nullptr;
}

}  // namespace

const char* InputTypeText(uint32_t code) {
  switch (code) {
    case kInputPreProgrammed:
      return "pre_programmed";
    case kInputLocalExtended:
      return "local_extended";
    case kInputExtendedOnly:
      return "extended_only";
    // Takes in kInputLocalOnly and also codes without a case of their own.
    default:
      return "local_only";
  }
}

InputClassDescription InputClassesList::Describe(uint32_t index) const {
  const Entry& e = mEntries.at(index);
  // The first three numbers fill the leading fields and the rest form the list: {1, 4, 2, 7, 8}
  // gives 1, 4, 2 and {7, 8}. A shorter entry is all list, so {7} gives 1, 1, kInputLocalOnly and
  // {7}.
  if (e.size() >= 3) return {e[0], e[1], e[2], Entry(e.begin() + 3, e.end())};
  return {1, 1, e.empty() ? kInputPreProgrammed : kInputLocalOnly, e};
}

ModuleObj::ModuleObj(VYRObjArgs base, ModuleArgs module)
    : VYRObj(std::move(base)),
      mState(module.state),
      mSetupCounter(module.setupCounter),
      mUpdateCounter(module.updateCounter),
      mUpdatePeriod(std::move(module.updatePeriod)),
      mInputClasses(std::move(module.inputClasses)),
      mInputs(std::move(module.inputs)),
      mOutputs(std::move(module.outputs)),
      mSetups(std::move(module.setups)),
      mInputNames(std::move(module.inputNames)) {}

// Copies the lists themselves, so clone and original share none; a null list stays null.
ModuleArgs ModuleObj::CloneModuleArgs() const {
  ModuleArgs m;
  m.state = mState;
  m.setupCounter = mSetupCounter;
  m.updateCounter = mUpdateCounter;
  m.updatePeriod = mUpdatePeriod;
  m.inputClasses = CopyOf(mInputClasses.get());
  m.inputs = CopyOf(mInputs.get());
  m.outputs = CopyOf(mOutputs.get());
  m.setups = CopyOf(mSetups.get());
  m.inputNames = CopyOf(mInputNames.get());
  return m;
}

std::unique_ptr<VYRObj> ModuleObj::Clone() const {
  return std::make_unique<ModuleObj>(CloneArgs(), CloneModuleArgs());
}

void ModuleObj::Accept(VYRObjVisitor& visitor) const {
  visitor.Visit(*this);
}

ManagerObj::ManagerObj(VYRObjArgs base, ModuleArgs module, ManagerArgs manager)
    : ModuleObj(std::move(base), std::move(module)), mManager(manager) {}

// Without this override a cloned manager would come back as a plain ModuleObj and lose mManager.
std::unique_ptr<VYRObj> ManagerObj::Clone() const {
  return std::make_unique<ManagerObj>(CloneArgs(), CloneModuleArgs(), mManager);
}

void ManagerObj::Accept(VYRObjVisitor& visitor) const {
  visitor.Visit(*this);
}
