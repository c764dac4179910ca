/*
 * Initialise seeds a cache entry for the first output register, and each accepted write then
 * changes that entry. The InvokeMethod of a derived class checks the method id and, where it
 * matters, the value's type; the shared base stores the value, logs it and answers true or false.
 * Initialise has to come first, because a write whose handle has no entry stores nothing. Passes
 * in between move only the entry's freshness.
 */
#include "xlvyr/emulation/external_modules.h"

#include "vyr/tree/registerobj.h"
#include "vyr/typescpp/duqexception.h"
#include "vyr/typescpp/duqscalar.h"
#include "xlvyr/emulation/module_setup.h"

namespace {

constexpr uint64_t kArenaBytes = 4096;
constexpr int32_t kTextFlags = 0x2000;
constexpr int32_t kTextPrecision = 3;
constexpr uint32_t kWrongTypeCode = 3;

DUQType* WrongType(MemoryBlob* arena) {
  return DUQNew<ExceptionType>(arena, kWrongTypeCode, *DUQNew<VoidType>(arena));
}

}  // namespace

bool QEPP_ExternalModule::Initialise(uint32_t, const IRefPtr<TranslationTree>& tree) {
  int32_t priority = 0;
  // Only the low byte counts: 261 gives priority 5, and 256 gives 0. Priority 0 can never exceed a
  // cutoff, so LogEvent drops it.
  if (XLVYR::ReadIntegerSetup(FindRegisterByName("EvPriority", tree), priority)) {
    mEvPriority = static_cast<uint8_t>(priority & 0xFF);
  }
  if (mOutputs.empty()) return true;  // nothing to hold; writes find no entry
  MemoryBlob* arena = NewValueArena(kArenaBytes);
  PutOutputEntry(mOutputs[0], StartValue(arena, tree), true);
  return true;
}

void QEPP_ExternalModule::Update() {
  if (mOutputs.empty()) return;
  // Time stays at the pass of the last write; only the freshness stamp moves.
  if (XLVYR::CacheValue* entry = mCache->Find(mOutputs[0])) entry->Tick = TickStamp::Now();
}

DUQType* QEPP_ExternalModule::TreeValue(MemoryBlob* arena,
                                        const IRefPtr<TranslationTree>& tree) const {
  if (!tree) return nullptr;
  TranslationTreeReader reader(tree);
  const auto* reg = dynamic_cast<const RegisterObj*>(reader.Find(mOutputs[0]));
  return reg != nullptr ? reg->GetValueIfSet(arena) : nullptr;
}

DUQType* QEPP_ExternalModule::StoreWrittenValue(uint32_t handle, DUQType& argument) {
  // Answers are built in the argument's arena, so writes do not make the module's own arena grow.
  MemoryBlob* answers = argument.blob();
  XLVYR::CacheValue* entry = mCache->Find(handle);
  if (entry == nullptr) return DUQNew<BooleanType>(answers, 0u);
  // The copy goes into an arena of the entry's own; only such an arena is replaced, never the
  // module's arena that its start value shares with other entries.
  mCache->StoreValue(*entry, argument, GetPassTime(), TickStamp::Now());
  LogEvent(GetPassTime(), mEvPriority, mHandle, "Wrote Control Action", handle,
           argument.asString(kTextFlags, kTextPrecision, 0));
  return DUQNew<BooleanType>(answers, 1u);
}

DUQType* QEPP_EPuModule::StartValue(MemoryBlob* arena, const IRefPtr<TranslationTree>&) {
  return DUQNew<UnsignedType>(arena, 0u);
}

DUQType* QEPP_EPuModule::InvokeMethod(uint32_t handle, uint32_t methodId, DUQType* argument) {
  if (methodId != kWriteValueMethod || argument == nullptr) return nullptr;
  // The argument's type and value play no part: with the counter at 7, writing false still makes
  // it 8. A missing entry answers false and logs nothing.
  const bool raised = PulseCounter(mCache->Find(handle), true);
  if (raised) {
    LogEvent(GetPassTime(), mEvPriority, mHandle, "Wrote Control Action", handle, "Pulsed");
  }
  return DUQNew<BooleanType>(argument->blob(), raised ? 1u : 0u);
}

DUQType* QEPP_EBvModule::StartValue(MemoryBlob* arena, const IRefPtr<TranslationTree>& tree) {
  DUQType* stored = TreeValue(arena, tree);
  // A stored value of another type is passed over, so the entry starts with the type that
  // InvokeMethod accepts.
  return DUQIsA<BooleanType>(stored) ? stored : DUQNew<BooleanType>(arena, 0u);
}

DUQType* QEPP_EBvModule::InvokeMethod(uint32_t handle, uint32_t methodId, DUQType* argument) {
  if (methodId != kWriteValueMethod || argument == nullptr) return nullptr;
  // Checked before anything is stored, so a refused write leaves the entry as it was and logs
  // nothing.
  if (!DUQIsA<BooleanType>(argument)) return WrongType(argument->blob());
  return StoreWrittenValue(handle, *argument);
}

DUQType* QEPP_ENvModule::StartValue(MemoryBlob* arena, const IRefPtr<TranslationTree>& tree) {
  DUQType* stored = TreeValue(arena, tree);
  return DUQIsA<NumericType>(stored) ? stored : MakeNotAvailable(arena);
}

DUQType* QEPP_ENvModule::InvokeMethod(uint32_t handle, uint32_t methodId, DUQType* argument) {
  if (methodId != kWriteValueMethod || argument == nullptr) return nullptr;
  if (!DUQIsA<NumericType>(argument)) return WrongType(argument->blob());
  return StoreWrittenValue(handle, *argument);
}
