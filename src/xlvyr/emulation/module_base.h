// The base of the emulated modules: software versions of meter modules that read their inputs
// from the device's value cache, write their outputs into it and may write events into the
// device's event log. A module never talks to the meter.
//
// Every operation but Create runs with the device's cache lock held by the caller (the
// calculation engine for Update, the request path for InvokeMethod).
//
// Ownership: the cache keeps the device's module list alive (Cache::ModuleList), the list owns
// the modules, and a module only points at its cache. So a request that still holds an old cache
// never reaches a released module, and a rebuilt device frees its old cache, list and modules,
// running the modules' destructors. Whoever holds a list besides its cache releases it before
// the cache (as the engine's device entry does), so that no module outlives its cache.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/memblob.h"
#include "tools/objhandle.h"
#include "tools/utils/refptr.h"
#include "tools/zrstring.h"
#include "vyr/tree/translationtree.h"
#include "vyr/typescpp/duqtype.h"
#include "xlvyr/device/cache.h"

class RegisterObj;
class ExceptionType;

namespace XLVYR {
class EventLogSink;
class ModuleFactory;
}  // namespace XLVYR

// The input groups a module class checks: one row per group in input order, each
// {start_range, end_range, input_type, allowed register class ids...}, and per row the index of
// the group's name in the module class's register-label table. A group takes start_range
// consecutive input handles.
struct ModuleInputSpec {
  std::vector<std::vector<uint32_t>> Rows;
  std::vector<uint16_t> LabelIndexes;
};

class QEPP_ModuleBase : public RefBase {
 public:
  QEPP_ModuleBase();
  ~QEPP_ModuleBase() override;
  QEPP_ModuleBase(const QEPP_ModuleBase&) = delete;
  QEPP_ModuleBase& operator=(const QEPP_ModuleBase&) = delete;

  // The module for the module object under handle, made by the factory's class for the object's
  // class id, validated and initialised; null when the handle is no module object, the class is
  // unknown or validation or initialisation answers false; why, when given, then names the
  // module, its class and the reason. Exceptions of the two reach the caller. The module points
  // at the cache without owning it.
  static IRefPtr<QEPP_ModuleBase> Create(uint32_t handle, const IRefPtr<XLVYR::Cache>& cache,
                                         const IRefPtr<TranslationTree>& tree);
  static IRefPtr<QEPP_ModuleBase> Create(uint32_t handle, const IRefPtr<XLVYR::Cache>& cache,
                                         const IRefPtr<TranslationTree>& tree,
                                         const XLVYR::ModuleFactory& factory,
                                         ZRString* why = nullptr);

  // One calculation pass.
  virtual void Update() = 0;
  // A statement on one of the module's output handles that the cache does not answer itself;
  // null: not answered here.
  virtual DUQType* InvokeMethod(uint32_t handle, uint32_t methodId, DUQType* argument);
  // Reads the set-up and creates the module's values and its output entries in the cache.
  virtual bool Initialise(uint32_t moduleHandle, const IRefPtr<TranslationTree>& tree) = 0;
  // Checks the module object and its registers; a bad configuration throws ZRXmsg.
  virtual bool ValidateConfiguration(const IRefPtr<TranslationTree>& tree);

  uint32_t Handle() const { return mHandle; }
  const std::vector<CompleteObjectHandle>& Inputs() const { return mInputs; }
  const std::vector<uint32_t>& Setups() const { return mSetups; }
  const std::vector<uint32_t>& Outputs() const { return mOutputs; }
  XLVYR::Cache* Cache() const { return mCache; }

  // The start of the current calculation pass in whole seconds since 1970 UTC: the time stamp
  // of everything the module writes.
  double GetPassTime() const;

  // True for an index out of range, an unlinked input or one without a cache entry; false for
  // a value that is not a number (an ExceptionType); else whether the value's integer part is
  // not 0 (the whole part: a floating 4294967296.0 is true).
  bool IsInputTrue(uint32_t index) const;
  // The default (last unchanged) when the input has no numeric value; otherwise whether the
  // value, truncated to 32 bits, differs from last, which then takes it. A counter read this way
  // sees each change as a pulse.
  bool HasInputChanged(uint32_t index, uint32_t& last, bool defaultValue) const;
  // The first setup, then output, register whose name (not label) contains text.
  RegisterObj* FindRegisterByName(const ZRString& text, const IRefPtr<TranslationTree>& tree) const;
  // Checks the module object's input classes, names and handles against the input groups; false for
  // a missing or different input-class list, ZRXmsg for the errors a user must mend.
  bool ValidateInputs(const ModuleInputSpec& groups, uint32_t classId,
                      const IRefPtr<TranslationTree>& tree) const;
  // Writes an event into the device's event log when the device has one and the priority is
  // above the device's cutoff.
  void LogEvent(double time, uint8_t priority, uint32_t causeHandle, const ZRString& causeText,
                uint32_t effectHandle, const ZRString& effectText);

  // The cache entry of a linked source input and its number as a double in value; null, leaving
  // value alone, for an unlinked input, one without an entry or one that holds no number.
  const XLVYR::CacheValue* NumericInput(uint32_t index, double& value) const;
  // The source use count: called once a pass with the module's enabled state; on a change it
  // raises (enabled) or lowers (disabled) UseCount of the cache entries of the inputs
  // [first, first + count). A count at 0 stays 0.
  void UpdateSourceUse(bool enabled, uint32_t first, uint32_t count);

 protected:
  // The Reset input's pulse: when the input at index changed since last (HasInputChanged,
  // default false), runs reset, then writes the reset event (priority 5, cause the input,
  // "Pulsed", effect the module, "Reset").
  template <class Reset>
  void TakeResetPulse(uint32_t index, uint32_t& last, Reset&& reset) {
    if (!HasInputChanged(index, last, false)) return;
    reset();
    LogResetEvent(index);
  }
  // What a reset shows on output index: value, with the pass time and the current tick. False,
  // changing nothing, when the module has no such output or the cache no entry for it.
  bool ShowOnOutput(uint32_t index, DUQType* value);
  // A pulse of the counter (an UnsignedType) that an output entry shows: the count goes up by 1
  // and the entry takes the pass time, and the current tick when stampTick is set. False,
  // changing nothing, for a missing entry or one without a counter.
  bool PulseCounter(XLVYR::CacheValue* entry, bool stampTick);

  // A new arena for the module's values; the cache destroys it, because its entries point
  // into it.
  MemoryBlob* NewValueArena(uint64_t bytes);
  // The value that outputs without a value show: ExceptionType 5 with a VoidType value.
  static ExceptionType* MakeNotAvailable(MemoryBlob* arena);
  // Puts the output entry of handle: the value, this module, the pass time, the current tick
  // when stampTick is set (else never), and the module and answer-from-cache flags.
  XLVYR::CacheValue& PutOutputEntry(uint32_t handle, DUQType* value, bool stampTick);

  uint32_t mHandle = 0;
  std::vector<CompleteObjectHandle> mInputs;
  std::vector<uint32_t> mSetups;
  std::vector<uint32_t> mOutputs;
  XLVYR::Cache* mCache = nullptr;
  XLVYR::EventLogSink* mEvents = nullptr;
  bool mSourcesInUse = false;

 private:
  // The cache entry of a linked input, or null.
  const XLVYR::CacheValue* InputEntry(uint32_t index) const;
  void LookUpEventLog();
  void LogResetEvent(uint32_t index);
};
