// Modules, the function blocks of a meter, and managers, the objects that stand for all modules
// of one class. A module refers to its input, output and setup registers by handle.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "tools/objhandle.h"
#include "tools/zrstring.h"
#include "vyr/tree/vyrobj.h"

// Input type codes of an input-classes entry.
enum InputType : uint32_t {
  kInputPreProgrammed = 0,
  kInputLocalOnly = 1,
  kInputLocalExtended = 2,
  kInputExtendedOnly = 3,
};
// "pre_programmed", "local_only", "local_extended", "extended_only"; any other code
// "local_only".
const char* InputTypeText(uint32_t code);

// What one input-classes entry stands for, whichever form it has.
struct InputClassDescription {
  uint32_t startRange;
  uint32_t endRange;
  uint32_t inputType;
  std::vector<uint32_t> allowedClasses;
};

// Per module input, which register classes may be linked to it. An entry of three or more
// numbers is start range, end range, input type code, then the allowed class ids; a shorter
// entry holds only allowed class ids and stands for range 1 to 1, local-only (pre-programmed
// when empty).
class InputClassesList {
 public:
  using Entry = std::vector<uint32_t>;

  InputClassesList() { mEntries.reserve(3); }

  const std::vector<Entry>& Entries() const { return mEntries; }
  std::vector<Entry>& Entries() { return mEntries; }
  void Append(Entry entry) { mEntries.push_back(std::move(entry)); }
  uint32_t Count() const { return static_cast<uint32_t>(mEntries.size()); }

  // The entry at index read in either form; index must be below Count.
  InputClassDescription Describe(uint32_t index) const;

 private:
  std::vector<Entry> mEntries;
};

using HandleList = std::vector<uint32_t>;
using CompleteHandleList = std::vector<CompleteObjectHandle>;
using NameList = std::vector<ZRString>;

// A module's own fields; the containers are taken over (null: absent).
struct ModuleArgs {
  int32_t state = 0;
  uint32_t setupCounter = 0;
  uint32_t updateCounter = 0;
  std::optional<ZRString> updatePeriod;
  std::unique_ptr<InputClassesList> inputClasses;
  std::unique_ptr<CompleteHandleList> inputs;  // in input order; handle 0: unlinked
  std::unique_ptr<HandleList> outputs;
  std::unique_ptr<HandleList> setups;
  std::unique_ptr<NameList> inputNames;  // one per input
};

class ModuleObj : public VYRObj {
 public:
  ModuleObj(VYRObjArgs base, ModuleArgs module);

  int32_t State() const { return mState; }
  uint32_t SetupCounter() const { return mSetupCounter; }
  uint32_t UpdateCounter() const { return mUpdateCounter; }
  // Each null when absent.
  const ZRString* UpdatePeriod() const { return mUpdatePeriod ? &*mUpdatePeriod : nullptr; }
  const InputClassesList* InputClasses() const { return mInputClasses.get(); }
  const CompleteHandleList* Inputs() const { return mInputs.get(); }
  const HandleList* Outputs() const { return mOutputs.get(); }
  const HandleList* Setups() const { return mSetups.get(); }
  // Replace a list (null: absent); an extension tree adds to a module's lists this way.
  void SetOutputs(std::unique_ptr<HandleList> outputs) { mOutputs = std::move(outputs); }
  void SetSetups(std::unique_ptr<HandleList> setups) { mSetups = std::move(setups); }
  const NameList* InputNames() const { return mInputNames.get(); }

  std::unique_ptr<VYRObj> Clone() const override;
  const char* ClassName() const override { return "ModuleObj"; }
  void Accept(VYRObjVisitor& visitor) const override;

 protected:
  // The module fields, copied deeply, for the manager's clone.
  ModuleArgs CloneModuleArgs() const;

 private:
  int32_t mState;
  uint32_t mSetupCounter;
  uint32_t mUpdateCounter;
  std::optional<ZRString> mUpdatePeriod;
  std::unique_ptr<InputClassesList> mInputClasses;
  std::unique_ptr<CompleteHandleList> mInputs;
  std::unique_ptr<HandleList> mOutputs;
  std::unique_ptr<HandleList> mSetups;
  std::unique_ptr<NameList> mInputNames;
};

struct ManagerArgs {
  uint32_t managedClass = 0;
  uint32_t aggregateSetupCounter = 0;
  uint32_t capacity = 0;
  int32_t collectiveState = 0;
};

class ManagerObj : public ModuleObj {
 public:
  ManagerObj(VYRObjArgs base, ModuleArgs module, ManagerArgs manager);

  uint32_t ManagedClass() const { return mManager.managedClass; }
  uint32_t AggregateSetupCounter() const { return mManager.aggregateSetupCounter; }
  uint32_t Capacity() const { return mManager.capacity; }
  int32_t CollectiveState() const { return mManager.collectiveState; }

  std::unique_ptr<VYRObj> Clone() const override;
  const char* ClassName() const override { return "ManagerObj"; }
  void Accept(VYRObjVisitor& visitor) const override;

 private:
  ManagerArgs mManager;
};
