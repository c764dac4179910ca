/*
 * Builds emulated modules from their tree objects and gives them the common means to read inputs,
 * publish outputs and log events. Create copies the handles, then runs ValidateConfiguration and
 * Initialise, in which modules put their output entries into the cache. From then on modules meet
 * only through that cache: one module's output entry is another's input, found by register handle.
 * Pulses travel as counters, raised by PulseCounter and noticed by HasInputChanged. The event
 * log's handle and cutoff are also kept in the cache, looked up at the first event.
 */
#include "xlvyr/emulation/module_base.h"

#include <cmath>
#include <memory>

#include "tools/format.h"
#include "tools/zrxmsg.h"
#include "vyr/tree/classtables.h"
#include "vyr/tree/moduleobj.h"
#include "vyr/tree/registerobj.h"
#include "vyr/typescpp/duqarray.h"
#include "vyr/typescpp/duqexception.h"
#include "vyr/typescpp/duqscalar.h"
#include "vyr/typescpp/duqstruct.h"
#include "xlvyr/emulation/event_log_sink.h"
#include "xlvyr/emulation/module_factory.h"
#include "xlvyr/emulation/module_setup.h"

namespace {

constexpr uint8_t kDefaultEventCutoff = 5;
constexpr uint8_t kResetEventPriority = 5;
constexpr uint64_t kEventArenaBytes = 4096;
constexpr size_t kInitialHandleCapacity = 11;

// With a tail the text ends like "... module handle 12. Missing handle 7."; without one it stops
// after the module's handle.
[[noreturn]] void ThrowModuleError(const char* what, const ZRString& displayName, uint32_t module,
                                   const char* tail = nullptr, uint32_t handle = 0) {
  ZRString text(what);
  text.Append(displayName);
  text.Append(" module handle ");
  text.Append(ULongToString(module));
  if (tail != nullptr) {
    text.Append(tail);
    text.Append(ULongToString(handle));
    text.Append(".");
  }
  throw ZRXmsg(text);
}

}  // namespace

QEPP_ModuleBase::QEPP_ModuleBase() {
  mInputs.reserve(kInitialHandleCapacity);
  mSetups.reserve(kInitialHandleCapacity);
  mOutputs.reserve(kInitialHandleCapacity);
}

QEPP_ModuleBase::~QEPP_ModuleBase() = default;

IRefPtr<QEPP_ModuleBase> QEPP_ModuleBase::Create(uint32_t handle,
                                                 const IRefPtr<XLVYR::Cache>& cache,
                                                 const IRefPtr<TranslationTree>& tree) {
  return Create(handle, cache, tree, XLVYR::ModuleFactory::Default());
}

IRefPtr<QEPP_ModuleBase> QEPP_ModuleBase::Create(uint32_t handle,
                                                 const IRefPtr<XLVYR::Cache>& cache,
                                                 const IRefPtr<TranslationTree>& tree,
                                                 const XLVYR::ModuleFactory& factory,
                                                 ZRString* why) {
  const VYRObj* found = tree ? tree->Find(handle) : nullptr;
  // Refusals answer null, with the reason in why if the caller gave one. Exceptions thrown during
  // validation are not caught here and reach the caller instead.
  const auto fail = [&](const char* reason) {
    if (why != nullptr) *why = XLVYR::NameModule(handle, found) + ": " + reason;
    return IRefPtr<QEPP_ModuleBase>();
  };
  if (!tree || !cache) return fail("no tree or no cache to make it in.");
  if (found == nullptr) return fail("the tree has no object of that handle.");
  const auto* object = dynamic_cast<const ModuleObj*>(found);
  if (object == nullptr) return fail("not a module object.");
  IRefPtr<QEPP_ModuleBase> module(factory.Make(object->ClassId()));
  if (!module) return fail("no emulated module is made for its class.");

  // These fields must be filled before the two calls below, which read the handles and the cache.
  module->mHandle = handle;
  module->mCache = cache.Get();
  module->mEvents = &factory.Events();
  if (const CompleteHandleList* inputs = object->Inputs()) {
    module->mInputs.assign(inputs->begin(), inputs->end());
  }
  if (const HandleList* setups = object->Setups()) {
    module->mSetups.assign(setups->begin(), setups->end());
  }
  if (const HandleList* outputs = object->Outputs()) {
    module->mOutputs.assign(outputs->begin(), outputs->end());
  }
  // Validation goes first, so that a module refused here has not yet run Initialise and put
  // entries into the cache.
  if (!module->ValidateConfiguration(tree)) return fail("its set-up was refused.");
  if (!module->Initialise(handle, tree)) return fail("it could not be initialised.");
  return module;
}

// The answer of a module without methods; those that accept writes override it.
DUQType* QEPP_ModuleBase::InvokeMethod(uint32_t, uint32_t, DUQType*) {
  return nullptr;
}

bool QEPP_ModuleBase::ValidateConfiguration(const IRefPtr<TranslationTree>&) {
  return true;
}

double QEPP_ModuleBase::GetPassTime() const {
  // Cut to a whole number: 1234.9 gives 1234. Entries and events of one pass therefore carry the
  // same time.
  return mCache != nullptr ? std::trunc(mCache->Statistics.LastCalcTimeStampThread) : 0.0;
}

// Null covers an index out of range, an unlinked input (handle 0) and a register without an entry.
// Callers cannot tell these apart and choose their own default.
const XLVYR::CacheValue* QEPP_ModuleBase::InputEntry(uint32_t index) const {
  if (index >= mInputs.size() || mCache == nullptr) return nullptr;
  const uint32_t handle = mInputs[index].Handle();
  return handle == 0 ? nullptr : mCache->Find(handle);
}

bool QEPP_ModuleBase::IsInputTrue(uint32_t index) const {
  const XLVYR::CacheValue* entry = InputEntry(index);
  // An input without an entry counts as true, so a module whose Enable is unlinked runs. An entry
  // holding something other than a real value is false.
  if (entry == nullptr) return true;
  if (!DUQIsA<RealType>(entry->Value)) return false;
  // The whole integer part decides, not the low 32 bits that the typed value's own truth test
  // reads: 4294967296.0 is true. Every integer payload converts exactly; a NaN is false.
  return std::fabs(static_cast<const RealType*>(entry->Value)->asFloat64()) >= 1.0;
}

// On null the caller's value is left untouched. The entry is returned so that the caller can also
// pass on its tick.
const XLVYR::CacheValue* QEPP_ModuleBase::NumericInput(uint32_t index, double& value) const {
  const XLVYR::CacheValue* entry = InputEntry(index);
  if (entry == nullptr || !DUQIsA<NumericType>(entry->Value)) return nullptr;
  value = static_cast<const NumericType*>(entry->Value)->asFloat64();
  return entry;
}

// Detects a pulse as any difference from the last number, so a counter wrapping from 4294967295 to
// 0 still counts. While the input is missing or not numeric, last is kept, and a change made
// meanwhile is reported once a number is back.
bool QEPP_ModuleBase::HasInputChanged(uint32_t index, uint32_t& last, bool defaultValue) const {
  const XLVYR::CacheValue* entry = InputEntry(index);
  if (entry == nullptr || !DUQIsA<NumericType>(entry->Value)) return defaultValue;
  const auto now = static_cast<uint32_t>(static_cast<const NumericType*>(entry->Value)->asSigned());
  const bool changed = now != last;
  last = now;
  return changed;
}

// Matches any part of the name and takes the first hit, setups before outputs. A caller needing
// one exact register must compare its handle as well.
RegisterObj* QEPP_ModuleBase::FindRegisterByName(const ZRString& text,
                                                 const IRefPtr<TranslationTree>& tree) const {
  if (!tree) return nullptr;
  TranslationTreeReader reader(tree);
  for (const std::vector<uint32_t>* list : {&mSetups, &mOutputs}) {
    for (uint32_t handle : *list) {
      auto* reg = dynamic_cast<RegisterObj*>(reader.Find(handle));
      if (reg != nullptr && reg->Name().Contains(text.Data())) return reg;
    }
  }
  return nullptr;
}

// Compares the module's tree object with the expected groups. A row starts with the number of
// handles the group takes and lists the allowed register classes from its fourth entry: {16, 16,
// 1, 25} takes sixteen handles, each to a register of class 25. A different shape answers false,
// leaving the message to the caller; wrong labels and bad links throw with the details.
bool QEPP_ModuleBase::ValidateInputs(const ModuleInputSpec& groups, uint32_t classId,
                                     const IRefPtr<TranslationTree>& tree) const {
  if (!tree) return false;
  const ZRString displayName = GetModuleClassDisplayName(classId);
  TranslationTreeReader reader(tree);
  const auto* object = dynamic_cast<const ModuleObj*>(reader.Find(mHandle));
  if (object == nullptr || object->InputClasses() == nullptr || object->InputNames() == nullptr ||
      object->InputClasses()->Count() != groups.Rows.size()) {
    return false;
  }
  const auto& classes = object->InputClasses()->Entries();
  const NameList& names = *object->InputNames();
  // Runs on across the groups: after a group of sixteen the next one starts at handle 16.
  size_t next = 0;
  for (size_t g = 0; g < groups.Rows.size(); ++g) {
    const std::vector<uint32_t>& row = groups.Rows[g];
    if (classes[g] != row) return false;

    // A group without a label index of its own uses index 0.
    const ZRString expected = GetModuleRegisterLabel(
        g < groups.LabelIndexes.size() ? groups.LabelIndexes[g] : 0, classId);
    if (g >= names.size() || names[g] != expected) {
      ZRString text("Invalid input name for ");
      text.Append(displayName);
      text.Append(" module handle ");
      text.Append(ULongToString(mHandle));
      text.Append(".  Should be ");
      text.Append(expected);
      throw ZRXmsg(text);
    }
    if (mInputs.empty())
      ThrowModuleError("Required input handles missing for ", displayName, mHandle);

    const uint32_t take = row.empty() ? 0 : row[0];
    for (uint32_t i = 0; i < take; ++i, ++next) {
      if (next >= mInputs.size()) {
        ThrowModuleError("Required input handles missing for ", displayName, mHandle);
      }
      const uint32_t handle = mInputs[next].Handle();
      // An unlinked input is allowed but still takes up its position, so later inputs keep their
      // indexes.
      if (handle == 0) continue;
      VYRObj* found = reader.Find(handle);
      if (found == nullptr) {
        ThrowModuleError("Input handle not found in VYR tree for ", displayName, mHandle,
                         ". Missing handle ", handle);
      }
      if (dynamic_cast<RegisterObj*>(found) == nullptr) {
        ThrowModuleError("Input linked to invalid VYR class for ", displayName, mHandle,
                         ". Bad handle ", handle);
      }
      bool allowed = false;
      // A row with fewer than four entries allows no class, so any linked register is refused.
      for (size_t c = 3; c < row.size() && !allowed; ++c) allowed = row[c] == found->ClassId();
      if (!allowed) {
        ThrowModuleError("Input linked to invalid VYR register type for ", displayName, mHandle,
                         ". Bad handle ", handle);
      }
    }
  }
  return true;
}

// Walks the whole tree without stopping at a match, so the last event log register and the last
// cutoff register win. The results go into the cache, where the other modules using it find them.
void QEPP_ModuleBase::LookUpEventLog() {
  mCache->EventCutoff = kDefaultEventCutoff;
  if (mCache->Tree) {
    for (TranslationTreeIterator it(mCache->Tree); it.Next();) {
      const VYRObj* object = it.Object();
      if (object->ClassId() == XLVYR::kEventLogRegisterClass) {
        mCache->EventLogHandle = it.Handle();
      }
      const auto* reg = dynamic_cast<const RegisterObj*>(object);
      if (reg == nullptr || !reg->Name().Contains("Cutoff")) continue;
      RegisteredMemoryBlob arena(kEventArenaBytes);
      const DUQType* value = reg->GetValue(&arena);
      // Only the low byte is kept: 261 becomes 5. A value that is not numeric falls back to the
      // default.
      mCache->EventCutoff =
          DUQIsA<NumericType>(value)
              ? static_cast<uint8_t>(static_cast<const NumericType*>(value)->asSigned() & 0xFF)
              : kDefaultEventCutoff;
    }
  }
  // Set even when no log register was found; otherwise every event would walk the tree again.
  mCache->EventLogLookedUp = true;
}

void QEPP_ModuleBase::LogEvent(double time, uint8_t priority, uint32_t causeHandle,
                               const ZRString& causeText, uint32_t effectHandle,
                               const ZRString& effectText) {
  if (mCache == nullptr) return;
  // Has to precede the test below, which reads the handle and the cutoff found by this look-up.
  if (!mCache->EventLogLookedUp) LookUpEventLog();
  // The priority must exceed the cutoff: with a cutoff of 5, priority 5 is dropped and 6 is
  // logged.
  if (mCache->EventLogHandle == 0 || priority <= mCache->EventCutoff) return;

  // Holds the event and all its parts, and is freed on return, also when the sink throws.
  auto arena = std::make_unique<RegisteredMemoryBlob>(kEventArenaBytes);
  MemoryBlob* blob = arena.get();
  auto* event = DUQNew<EventType>(
      blob, DUQNew<UnsignedType>(blob, priority), DUQNew<UnsignedType>(blob, 0u),
      DUQNew<UnsignedType>(blob, causeHandle), DUQMakeChar08Array(blob, causeText.View(), true),
      DUQNew<UnsignedType>(blob, effectHandle), DUQMakeChar08Array(blob, effectText.View(), true));
  XLVYR::EventLogSink& sink = mEvents != nullptr ? *mEvents : XLVYR::LogBufferEventSink();
  sink.Append(mCache->TranslatorName, mCache->EventLogHandle, mCache->DeviceId, mCache->Tree, event,
              time);
}

// The index must be that of an existing input, as it is not checked here. At priority 5 the event
// is logged only if the device's cutoff is below the default.
void QEPP_ModuleBase::LogResetEvent(uint32_t index) {
  LogEvent(GetPassTime(), kResetEventPriority, mInputs[index].Handle(), "Pulsed", mHandle, "Reset");
}

// Links the value instead of copying it, so it must live as long as the entry can point to it;
// values from the module's own arena do. False means that nothing was changed.
bool QEPP_ModuleBase::ShowOnOutput(uint32_t index, DUQType* value) {
  XLVYR::CacheValue* entry =
      index < mOutputs.size() && mCache != nullptr ? mCache->Find(mOutputs[index]) : nullptr;
  if (entry == nullptr) return false;
  entry->Value = value;
  entry->Time = GetPassTime();
  entry->Tick = TickStamp::Now();
  return true;
}

// Raises the number inside the value object, so every entry that points to this object sees it.
// Each counter therefore needs an UnsignedType of its own. Without stampTick the entry's freshness
// is left as it was.
bool QEPP_ModuleBase::PulseCounter(XLVYR::CacheValue* entry, bool stampTick) {
  if (entry == nullptr || !DUQIsA<UnsignedType>(entry->Value)) return false;
  auto* counter = static_cast<UnsignedType*>(entry->Value);
  counter->setValue(counter->value() + 1);
  entry->Time = GetPassTime();
  if (stampTick) entry->Tick = TickStamp::Now();
  return true;
}

// Acts only when enabled changes: three enabled passes in a row raise each source's use count
// once, and the first disabled pass lowers it again. Callers must pass the same range each time,
// or the counts would not balance.
void QEPP_ModuleBase::UpdateSourceUse(bool enabled, uint32_t first, uint32_t count) {
  if (enabled == mSourcesInUse || mCache == nullptr) return;
  mSourcesInUse = enabled;
  for (uint32_t i = first; i < first + count && i < mInputs.size(); ++i) {
    const uint32_t handle = mInputs[i].Handle();
    if (handle == 0) continue;
    XLVYR::CacheValue* entry = mCache->Find(handle);
    if (entry == nullptr) continue;
    if (enabled) {
      // The counts stop at both ends of their range instead of wrapping, so a count of 0 never
      // turns into the largest one.
      if (entry->UseCount != UINT32_MAX) ++entry->UseCount;
    } else if (entry->UseCount != 0) {
      --entry->UseCount;
    }
  }
}

// The cache adopts the arena, so callers must not delete it. It needs mCache, which Create sets
// before Initialise.
MemoryBlob* QEPP_ModuleBase::NewValueArena(uint64_t bytes) {
  auto* arena = new RegisteredMemoryBlob(bytes);
  mCache->AdoptArena(arena);
  return arena;
}

ExceptionType* QEPP_ModuleBase::MakeNotAvailable(MemoryBlob* arena) {
  return DUQNew<ExceptionType>(arena, 5u, *DUQNew<VoidType>(arena), "");
}

// Registers this module with the entry, timed at the current pass. Without stampTick the entry
// gets a default tick, so it is not marked as just updated.
XLVYR::CacheValue& QEPP_ModuleBase::PutOutputEntry(uint32_t handle, DUQType* value,
                                                   bool stampTick) {
  return mCache->PutEntry(handle, value, this, GetPassTime(),
                          stampTick ? TickStamp::Now() : TickStamp(),
                          XLVYR::CacheFlagModule | XLVYR::CacheFlagAnswerFromCache);
}
