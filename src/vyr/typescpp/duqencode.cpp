// Binary encoding of arrays, structures, structure arrays, containers and programs.
#include <type_traits>

#include "vyr/typescpp/duqtypes.h"
#include "vyr/typescpp/duqwriter.h"

template <class E, class S, class B, class W>
void ArrayType<E, S, B, W>::encode(DUQValueWriter& w) const {
  w.WriteArrayHead(kArrayKey, this->count(), static_cast<uint64_t>(this->count()) * kWidth);
  if constexpr (kWidth == 1)
    w.WriteRaw(this->mElements, this->count());
  else
    w.WriteElements(this->mElements, this->count(), kWidth);
}

template void Char08Array::encode(DUQValueWriter&) const;
template void Char16Array::encode(DUQValueWriter&) const;
template void Char32Array::encode(DUQValueWriter&) const;
template void Boolean08Array::encode(DUQValueWriter&) const;
template void Boolean16Array::encode(DUQValueWriter&) const;
template void Boolean32Array::encode(DUQValueWriter&) const;
template void Uint08Array::encode(DUQValueWriter&) const;
template void Uint16Array::encode(DUQValueWriter&) const;
template void Uint32Array::encode(DUQValueWriter&) const;
template void Sint08Array::encode(DUQValueWriter&) const;
template void Sint16Array::encode(DUQValueWriter&) const;
template void Sint32Array::encode(DUQValueWriter&) const;
template void Float32Array::encode(DUQValueWriter&) const;
template void Float64Array::encode(DUQValueWriter&) const;
template void Float80Array::encode(DUQValueWriter&) const;

void DUQTypeStructure::encode(DUQValueWriter& w) const {
  w.WriteStructureHead(STRUCTURE_KEY, structureId());
  encodeFields(w);
  w.WriteValueKey(END_STRUCT);
}

namespace {

void WriteField(DUQValueWriter& w, const DUQType* field) {
  if (field != nullptr) field->writeTo(w);
}

// The values of a list-like structure: back to back, ended by the structure's END_STRUCT.
void WriteValues(DUQValueWriter& w, const DUQTypeContainer* values) {
  if (values != nullptr) values->encode(w);
}

}  // namespace

void ExtendedHandleType::encodeFields(DUQValueWriter& w) const {
  WriteField(w, handleField());
  WriteField(w, nameField());
}

void EventType::encodeFields(DUQValueWriter& w) const {
  WriteField(w, priority());
  WriteField(w, secondNumber());
  WriteField(w, firstHandle());
  WriteField(w, firstValue());
  WriteField(w, secondHandle());
  WriteField(w, secondValue());
}

void AlarmType::encodeFields(DUQValueWriter& w) const {
  WriteField(w, handle());
  WriteField(w, second());
  WriteField(w, third());
  WriteField(w, fourth());
}

void MethodSecurityType::encodeFields(DUQValueWriter& w) const {
  WriteField(w, methodId());
  WriteField(w, level());
}

void RangeType::encodeFields(DUQValueWriter& w) const {
  WriteField(w, firstField());
  WriteField(w, lastField());
}

void DUQTypeList::encodeFields(DUQValueWriter& w) const {
  WriteValues(w, values());
}

void ExceptionType::encodeFields(DUQValueWriter& w) const {
  WriteField(w, codeField());
  WriteField(w, value());
  WriteField(w, message());
}

// The values follow the time without a count; END_STRUCT ends them.
void LogRecordType::encodeFields(DUQValueWriter& w) const {
  WriteField(w, numberField());
  WriteField(w, timeField());
  WriteValues(w, valuesField());
}

// The wire order puts the four numbers first and the samples last.
void WaveformType::encodeFields(DUQValueWriter& w) const {
  for (int i = 0; i < 4; ++i) WriteField(w, number(i));
  WriteField(w, samples());
}

void DateType::encodeFields(DUQValueWriter& w) const {
  for (int i = 0; i < 3; ++i) WriteField(w, number(i));
}

void CalendarType::encodeFields(DUQValueWriter& w) const {
  WriteField(w, date());
  WriteField(w, days());
}

void ProfileType::encodeFields(DUQValueWriter& w) const {
  WriteField(w, first());
  WriteField(w, second());
}

void StringArrayType::encodeFields(DUQValueWriter& w) const {
  WriteValues(w, strings());
}

void UnsignedArrayArrayType::encodeFields(DUQValueWriter& w) const {
  WriteValues(w, arrays());
}

// A container on its own: its values back to back, with no key and no terminator.
void DUQTypeContainer::encode(DUQValueWriter& w) const {
  for (const DUQType* v : *this) v->writeTo(w);
}

// A container has no key of its own: nested in another value (a structure field, a method's
// argument, another container's element) it would give bytes that no reader reads back.
void DUQTypeContainer::writeTo(DUQValueWriter&) const {
  throw DUQ_UNKNOWN_KEY;
}

template <class T>
void DUQStrucArray<T>::encode(DUQValueWriter& w) const {
  w.WriteStructureHead(STRUCTURE_ARRAY_KEY, structureId());
  // The elements carry neither STRUCTURE_KEY nor a structure key of their own. Those of the
  // array's element kind (all that the typed append lets in) are written without a virtual call.
  for (const DUQType* v : *container()) {
    if constexpr (std::is_base_of_v<DUQTypeStructure, T>) {
      if (v->isKind(kElementKind)) {
        static_cast<const T*>(v)->T::encodeFields(w);
        w.WriteValueKey(END_STRUCT);
        continue;
      }
    }
    DUQTypeCast<DUQTypeStructure>(v)->encodeFields(w);
    w.WriteValueKey(END_STRUCT);
  }
  w.WriteValueKey(END_STRUCTURE_ARRAY);
}

template void DUQStrucArray<AlarmType>::encode(DUQValueWriter&) const;
template void DUQStrucArray<EventType>::encode(DUQValueWriter&) const;
template void DUQStrucArray<ExtendedHandleType>::encode(DUQValueWriter&) const;
template void DUQStrucArray<DUQTypeList>::encode(DUQValueWriter&) const;
template void DUQStrucArray<LogRecordType>::encode(DUQValueWriter&) const;
template void DUQStrucArray<MethodSecurityType>::encode(DUQValueWriter&) const;
template void DUQStrucArray<RangeType>::encode(DUQValueWriter&) const;
template void DUQStrucArray<StringArrayType>::encode(DUQValueWriter&) const;
template void DUQStrucArray<UnsignedArrayArrayType>::encode(DUQValueWriter&) const;
template void DUQStrucArray<WaveformType>::encode(DUQValueWriter&) const;
template void DUQStrucArray<DateType>::encode(DUQValueWriter&) const;
template void DUQStrucArray<CalendarType>::encode(DUQValueWriter&) const;
template void DUQStrucArray<ProfileType>::encode(DUQValueWriter&) const;
template void DUQStrucArray<UnknownStructure>::encode(DUQValueWriter&) const;
template void DUQStrucArray<Statement>::encode(DUQValueWriter&) const;

// A program runs to the end of the input: nothing follows its statements.
void Program::encode(DUQValueWriter& w) const {
  w.WriteValueKey(PROGRAM_KEY);
  for (const DUQType* v : *container()) v->encode(w);
}

void Statement::encode(DUQValueWriter& w) const {
  w.WriteObjectHandle(handle());
  invocation()->encode(w);
}

void MethodInvocation::encode(DUQValueWriter& w) const {
  if (argument()->isKind(DUQKind::VoidType)) {
    w.WriteMethodId(methodId(), false);
    return;
  }
  w.WriteMethodId(methodId(), true);
  argument()->writeTo(w);
}
