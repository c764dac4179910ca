// The answer side of the mapped translator: the answer sources of a statement in their order,
// cached values, the generic answers of mapped handles, handle exclusion, reference values,
// scaling and the look-up of handles by Modbus address.
#include <cmath>
#include <mutex>

#include "tools/clock.h"
#include "tools/format.h"
#include "tools/zrxmsg.h"
#include "vyr/tree/classtables.h"
#include "vyr/tree/registerobj.h"
#include "vyr/typescpp/duqparse.h"
#include "vyr/typescpp/duqtypes.h"
#include "xl/vyr_translator.h"
#include "xlvyr/translators/mapped_translator.h"
#include "xlvyr/translators/scaling.h"

namespace XLVYR {

namespace {

DUQType* Void(MemoryBlob* blob) {
  return new (blob) VoidType(blob);
}

// A null entry counts as not writable, so callers can pass the result of FindEntry unchecked.
bool Writable(const TranslationInfo* entry) {
  return entry && entry->RequestType.Contains("W");
}

constexpr const char* kDeviceNameToken = "!!DeviceName!!";

}  // namespace

// A source returns null to mean "no answer here", and the first non-null result ends the search.
// Moving a source changes which answer a handle gets: the automatic cache must come before the
// device, and the tree last, as the fallback for everything the others leave open.
DUQType* MappedTranslator::InvokeStatement(uint32_t handle, uint32_t methodId, DUQType* argument) {
  MemoryBlob* blob = argument->blob();
  // Tested before any source is asked, so a value still in the cache cannot show through for an
  // excluded handle.
  if (IsExcluded(handle)) return new (blob) ExceptionType(blob, 9, *Void(blob));
  DUQType* result = InvokeFromAutoCache(handle, methodId, argument);
  if (!result) result = InvokeOnDevice(handle, methodId, argument);
  if (!result) result = InvokeUnansweredRead(handle, methodId, argument);
  if (!result) result = InvokeOnModule(handle, methodId, argument);
  if (!result) {
    // Only a tree answer passes through the name substitution; texts from the cache, the device or
    // a module are returned as they are.
    result = SubstituteDeviceName(methodId, argument, InvokeOnTree(handle, methodId, argument));
  }
  return FilterExcludedHandles(result, methodId);
}

// Without an answer here the statement goes on to InvokeOnModule.
DUQType* MappedTranslator::InvokeUnansweredRead(uint32_t, uint32_t, DUQType*) {
  return nullptr;
}

// Methods 1003 and 1004 answer with arrays of handles, from which the excluded ones are taken out
// in place order. With handles 10, 11 and 12 and 11 excluded, the caller gets a new array of 10
// and 12. A null result or one of another type, such as an exception, passes through unchanged.
DUQType* MappedTranslator::FilterExcludedHandles(DUQType* result, uint32_t methodId) {
  if (methodId != 1003 && methodId != 1004) return result;
  auto* handles = dynamic_cast<Uint32Array*>(result);
  if (!handles) return result;
  std::vector<uint32_t> kept;
  kept.reserve(handles->count());
  for (uint32_t i = 0; i < handles->count(); ++i) {
    if (!IsExcluded(handles->data()[i])) kept.push_back(handles->data()[i]);
  }
  // Nothing was dropped, so the original array serves and no second one is allocated.
  if (kept.size() == handles->count()) return result;
  MemoryBlob* blob = result->blob();
  auto* filtered = new (blob) Uint32Array(blob, static_cast<uint32_t>(kept.size()));
  for (size_t i = 0; i < kept.size(); ++i) filtered->data()[i] = kept[i];
  return filtered;
}

// The exclusion table leads from a handle to a configuration handle, whose cached value decides. A
// number that truncates to zero excludes (0 and 0.7 do, 1 does not), and so does a text of exactly
// "0"; "0.0" does not. The device is not asked here.
bool MappedTranslator::IsExcluded(uint32_t handle) {
  // Seeing no exclusions while a rebuild adds some is the answer of a look-up just before it.
  if (!mMap || mMap->ExcludedCount() == 0) return false;
  uint32_t configHandle = 0;
  {
    // The entries lock covers only the table look-up and is released before the cache lock is
    // taken below, so this method does not hold the two together.
    Win32::ReadWriteLock::ReadAcquire read(mMap->EntriesLock());
    const uint32_t* found = mMap->ExclusionTable().Find(handle);
    if (!found || *found == 0) return false;
    configHandle = *found;
  }
  RegisteredMemoryBlob arena(512);
  // Mask 0 accepts the cached value whatever its flags are, including one that InvokeFromAutoCache
  // would leave to the device.
  DUQType* value = InvokeFromCache(configHandle, 21, Void(&arena), 0);
  if (auto* number = DUQIsA<NumericType>(value) ? static_cast<NumericType*>(value) : nullptr) {
    return std::trunc(number->asFloat64()) == 0.0;
  }
  if (auto* text = dynamic_cast<CharArrayBase*>(value)) return text->text() == "0";
  return false;
}

// Answers from the cache entry of the handle, or null when there is none. The mask names the flags
// that disqualify an entry lacking CacheFlagAnswerFromCache; mask 0 disqualifies nothing. The lock
// is held to the end, because the entry is read in place.
DUQType* MappedTranslator::InvokeFromCache(uint32_t handle, uint32_t methodId, DUQType* argument,
                                           uint32_t mask) {
  if (!mCache) return nullptr;
  std::lock_guard<CountingRecursiveLock> hold(mCache->Lock);
  CacheValue* cached = mCache->Find(handle);
  if (!cached) return nullptr;
  // Automatically cached values without the answer-from-cache flag are the device's to answer.
  if (mask != 0 && !cached->Has(CacheFlagAnswerFromCache) && (mask & cached->Flags) != 0) {
    return nullptr;
  }
  MemoryBlob* blob = argument->blob();
  switch (methodId) {
    case 21:
      // A duplicate in the caller's blob, so the answer does not depend on the entry once the lock
      // is released.
      return cached->Value ? cached->Value->duplicate(blob) : nullptr;
    case 20:
      // A time of 0.0 stands for "no time recorded" and gives no answer instead of a zero.
      return cached->Time == 0.0 ? nullptr : new (blob) Float64Type(blob, cached->Time);
    case 23: {
      // The age of the value in whole seconds, rounded down: 2900 ms gives 2. An entry that was
      // never stamped has no age and gives null.
      if (cached->Tick.IsNever()) return nullptr;
      const uint64_t seconds = cached->Tick.ElapsedMs(NowMonotonicMs()) / 1000;
      return new (blob) Float64Type(blob, static_cast<double>(seconds));
    }
    default:
      // Other methods belong to the module behind the value, if it has one. The module runs while
      // this thread holds the cache lock, so a slow method keeps other threads out of the cache.
      return cached->Module ? InvokeModuleMethod(*cached->Module, handle, methodId, argument)
                            : nullptr;
  }
}

// An entry flagged CacheFlagAuto answers only if it also has CacheFlagAnswerFromCache; an entry
// without CacheFlagAuto is not held back by this mask.
DUQType* MappedTranslator::InvokeFromAutoCache(uint32_t handle, uint32_t methodId,
                                               DUQType* argument) {
  return InvokeFromCache(handle, methodId, argument, CacheFlagAuto);
}

// Takes any cached value first, regardless of its flags, and falls back to the device only on
// null. InvokeDynamicLabel reads its source registers this way.
DUQType* MappedTranslator::InvokeCachedOrDevice(uint32_t handle, uint32_t methodId,
                                                DUQType* argument) {
  if (DUQType* cached = InvokeFromCache(handle, methodId, argument, 0)) return cached;
  return InvokeOnDevice(handle, methodId, argument);
}

// The generic answers of mapped handles. Null hands the statement on to the later sources of
// InvokeStatement, which is why an unsuitable handle gives null and not an exception.
DUQType* MappedTranslator::InvokeOnDevice(uint32_t handle, uint32_t methodId, DUQType* argument) {
  MemoryBlob* blob = argument->blob();
  switch (methodId) {
    case 1031:
      return new (blob) BooleanType(blob, 1);
    case 560:
      return new (blob) UnsignedType(blob, 0);
    case 45:
      return new (blob) DUQStrucArray<AlarmType>(blob);
    case 37:
    case 40:
    case 21:
      // The three methods share this test: for a handle that is no log register they stay
      // unanswered here, including the plain value read 21.
      if (!IsLogRegister(handle)) return nullptr;
      if (methodId == 37) return new (blob) UnsignedType(blob, 0xFFFFFFFF);
      return methodId == 40 ? GetLogPosition(handle, argument) : GetLogs(handle, argument);
    case 3:
      return InvokeDynamicLabel(handle, argument);
    // Takes the tree's list of method levels and copies it with the level of method 22 replaced by
    // 32. Case 129 gives the same 32 when asked about method 22 alone, so the two must be changed
    // together.
    case 130: {
      if (!Writable(FindEntry(handle))) return nullptr;
      auto* levels = dynamic_cast<DUQStrucArray<MethodSecurityType>*>(
          InvokeOnTree(handle, methodId, argument));
      if (!levels) return nullptr;
      auto* copy = new (blob) DUQStrucArray<MethodSecurityType>(blob);
      for (int32_t i = 0; i < levels->count(); ++i) {
        auto* pair = static_cast<MethodSecurityType*>(levels->at(static_cast<uint32_t>(i)));
        const uint32_t method = pair->methodId()->value();
        // A writable mapped register is written at the level of the device's setup writes.
        const uint32_t level = method == 22 ? 32 : pair->level()->value();
        AppendMethodSecurity(&method, &level, *copy);
      }
      return copy;
    }
    case 129: {
      auto* asked = dynamic_cast<UnsignedType*>(argument);
      // For other methods, and for registers that cannot be written, the tree's own level stands.
      if (!asked || asked->value() != 22 || !Writable(FindEntry(handle))) return nullptr;
      return new (blob) UnsignedType(blob, 32);
    }
    default:
      return nullptr;
  }
}

// Builds the label from the values that PrepareDynamicLabel asked for, so both must use the same
// handles and the same usesEV and usesDL tests. On null the label comes from a later source, in
// the end the tree.
DUQType* MappedTranslator::InvokeDynamicLabel(uint32_t handle, DUQType* argument) {
  const TranslationInfo* entry = FindEntry(handle);
  if (!entry || !entry->DynamicLabel || !entry->DynamicLabel->IsActive()) return nullptr;
  const DynamicLabel& label = *entry->DynamicLabel;
  uint32_t ordinal = 0;
  ZRString deviceLabel;
  // A value is read if either format uses it. If the read gives no number, the ordinal stays 0.
  if (label.ActiveFormat().usesEV || label.InactiveFormat().usesEV) {
    DUQType* v = InvokeCachedOrDevice(label.EnumOrdinalHandle(), 21, argument);
    if (DUQIsA<NumericType>(v)) {
      // The step through a signed 64-bit integer makes negative values well defined: 3.9 becomes 3
      // and -1 becomes 4294967295, whereas converting a negative double straight to unsigned is
      // undefined in C++.
      ordinal = static_cast<uint32_t>(
          static_cast<int64_t>(std::trunc(static_cast<NumericType*>(v)->asFloat64())));
    }
  }
  if (label.ActiveFormat().usesDL || label.InactiveFormat().usesDL) {
    if (DUQType* v = InvokeCachedOrDevice(label.DeviceLabelHandle(), 21, argument)) {
      deviceLabel = v->asString(0x2000, 3, 1);
    }
  }
  ZRString text;
  if (!label.Format(ordinal, deviceLabel, text)) return nullptr;
  return DUQMakeChar08Array(argument->blob(), text.View(), true);
}

DUQType* MappedTranslator::InvokeOnModule(uint32_t handle, uint32_t methodId, DUQType* argument) {
  MemoryBlob* blob = argument->blob();
  switch (methodId) {
    case 80:
    case 100: {
      // Keeps the low 32 bits of the change time: 0x100000005 contributes 5. A new change time
      // thus shows as a changed counter, but the counter is no usable time.
      const auto low = static_cast<uint32_t>(static_cast<uint64_t>(mDevice->ChangeTime()));
      return new (blob) UnsignedType(blob, GetSetupCounterBase() + low);
    }
    case 520:
      return GetEnumerationTexts(handle, blob);
    default:
      return nullptr;
  }
}

DUQType* MappedTranslator::GetEnumerationTexts(uint32_t handle, MemoryBlob* blob) {
  const TranslationInfo* entry = FindEntry(handle);
  if (!entry || !entry->Enumeration) return nullptr;
  return entry->Enumeration->GetTexts(blob);
}

// Replaces the device name token in a label (method 3), so "!!DeviceName!! kWh" becomes "Main kWh"
// for a device named "Main". Values of other methods, other types or without the token are
// returned untouched.
DUQType* MappedTranslator::SubstituteDeviceName(uint32_t methodId, DUQType* argument,
                                                DUQType* value) {
  if (methodId != 3) return value;
  auto* chars = dynamic_cast<Char08Array*>(value);
  if (!chars) return value;
  ZRString text(chars->text());
  if (!text.Contains(kDeviceNameToken)) return value;
  ZRString name;
  // A failed look-up must not cost the caller the label, so an unknown device and an exception
  // both end in the fixed text "DeviceName".
  try {
    if (!LookUpDeviceName(name)) name = "DeviceName";
  } catch (...) {
    name = "DeviceName";
  }
  ReplaceFirst(text, kDeviceNameToken, name);
  return DUQMakeChar08Array(argument->blob(), text.View(), true);
}

// The callback fetches the registers that the scaling refers to from the cache or the tree,
// without asking the meter. Their reads must therefore have been prepared earlier, as
// PrepareStatement does for method 21.
double MappedTranslator::ScaleForRead(const TranslationInfo& entry, double raw) {
  return XLVYR::ScaleForRead(entry, raw, [this](uint32_t h) { return ReadReferenceValue(h); });
}

double MappedTranslator::ScaleForWrite(const TranslationInfo& entry, double value) {
  return XLVYR::ScaleForWrite(entry, value, [this](uint32_t h) { return ReadReferenceValue(h); });
}

// A cached value wins over the tree's text, since the cache can hold a newer reading. A handle
// that is no register in the tree throws; a register without a value text gives null.
DUQType* MappedTranslator::GetReferenceValue(uint32_t handle, MemoryBlob* blob) {
  if (mCache) {
    std::lock_guard<CountingRecursiveLock> hold(mCache->Lock);
    const CacheValue* cached = mCache->Find(handle);
    if (cached && cached->Value) return cached->Value->duplicate(blob);
  }
  auto* reg = dynamic_cast<RegisterObj*>(FindTreeObject(handle));
  if (!reg) {
    throw ZRXmsg(ZRString("Reference value handle '") + LongToString(static_cast<int32_t>(handle)) +
                 "' does not represent an VYR Register.");
  }
  const ZRString* text = reg->ValueText();
  return text ? ParseValueText(blob, *text) : nullptr;
}

// Turns a reference into a number or throws: code 5 when there is no value, code 3 when it cannot
// be converted, and the value's own code when it is an exception. Scaling thus fails openly
// instead of computing with a zero.
double MappedTranslator::ReadReferenceValue(uint32_t handle) {
  RegisteredMemoryBlob arena(4096);
  DUQType* value = GetReferenceValue(handle, &arena);
  if (!value) throw MappedVYRException(5, "Bad register reference (not available)");
  if (DUQIsA<NumericType>(value)) return static_cast<NumericType*>(value)->asFloat64();
  if (auto* chars = dynamic_cast<CharArrayBase*>(value)) {
    double number = 0.0;
    if (!ReadLeadingNumber(chars->text(), number)) {
      throw MappedVYRException(3, "Bad register reference (cannot convert string to numeric)");
    }
    return number;
  }
  if (auto* e = dynamic_cast<ExceptionType*>(value)) {
    // The message is copied out of the local arena before the throw, because the arena is gone
    // once the exception leaves this method. An exception without a message gives empty
    // parentheses.
    const std::string text = e->message() ? e->message()->text() : std::string();
    throw MappedVYRException(e->code(), ZRString("Bad register reference (") + text.c_str() + ")");
  }
  throw MappedVYRException(3, ZRString("Bad register reference (cannot convert ") +
                                  value->structureName() + " to numeric)");
}

// False means that the argument gives no number for this entry, and out is left unchanged. An
// enumerated entry takes either a known text, written as its ordinal, or a number as it is; an
// unknown text is refused.
bool MappedTranslator::GetWriteNumber(const DUQType* argument, const TranslationInfo& entry,
                                      double& out, const VYRObj* object) {
  double number = 0.0;
  const bool numeric = DUQIsA<NumericType>(argument);
  if (entry.Enumeration) {
    if (auto* chars = dynamic_cast<const CharArrayBase*>(argument)) {
      uint32_t ordinal = 0;
      if (!entry.Enumeration->FindOrdinal(ZRString(chars->text()), ordinal)) return false;
      number = ordinal;
    } else if (numeric) {
      number = static_cast<const NumericType*>(argument)->asFloat64();
    } else {
      return false;
    }
  } else if (numeric) {
    number = static_cast<const NumericType*>(argument)->asFloat64();
  } else if (object && IsA(object->ClassId(), 26)) {
    // Reached only when the argument is not numeric: objects of class 26 then write the fixed
    // value from the map.
    number = entry.WriteValue;
  } else {
    return false;
  }
  // Ordinals and fixed map values are scaled like plain numbers.
  out = ScaleForWrite(entry, number);
  return true;
}

}  // namespace XLVYR
