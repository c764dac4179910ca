// Placeholders for the binary encoding of typed values until the codec's definitions replace
// this file; each refuses to write.
#include "vyr/typescpp/duqtypes.h"

namespace {
// Makes each encode entry point defined here throw the same ZRXmsg, so the value classes link and
// a call ends in an exception rather than in partial output. The public write, the virtual encode
// methods and the encodeFields hooks all go straight to one helper and never touch the writer or
// the value. No state is shared and no call order matters.
[[noreturn]] void Pending() {
  throw ZRXmsg("binary encoding not available");
}
}  // namespace

// Throws before looking at the kind of value, so scalars and containers end alike. The ZRXmsg
// reaches the caller as it is, not as a ParseError, so a handler for ParseError alone must not be
// relied on here.
void DUQType::write(DUQValueWriter&) const {
  Pending();
}

void UnsignedType::encode(DUQValueWriter&) const {
  Pending();
}
void CharType::encode(DUQValueWriter&) const {
  Pending();
}
void BooleanType::encode(DUQValueWriter&) const {
  Pending();
}
void SignedType::encode(DUQValueWriter&) const {
  Pending();
}
void Float32Type::encode(DUQValueWriter&) const {
  Pending();
}
void Float64Type::encode(DUQValueWriter&) const {
  Pending();
}
void Float80Type::encode(DUQValueWriter&) const {
  Pending();
}
void FixedPointType::encode(DUQValueWriter&) const {
  Pending();
}
// Even a value without payload refuses; a silent return would look like a successful write of
// nothing.
void VoidType::encode(DUQValueWriter&) const {
  Pending();
}
void DeltaType::encode(DUQValueWriter&) const {
  Pending();
}

// The body is visible only in this source file, so other files cannot instantiate it for
// themselves. The list below must name each array type whose encode is used; a type left out gives
// an unresolved symbol at link time.
template <class E, class S, class B, class W>
void ArrayType<E, S, B, W>::encode(DUQValueWriter&) const {
  Pending();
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

// An empty container throws as well, so an empty answer cannot be mistaken for zero bytes written.
void DUQTypeContainer::encode(DUQValueWriter&) const {
  Pending();
}

// Follows the same instantiation rule as the arrays above, with one line per element type.
template <class T>
void DUQStrucArray<T>::encode(DUQValueWriter&) const {
  Pending();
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

// Refuses before any structure head goes out, so no opening key is left without its END_STRUCT.
void DUQTypeStructure::encode(DUQValueWriter&) const {
  Pending();
}
// The field hooks refuse on their own because a structure array can call encodeFields on its
// elements without passing through the structure's encode.
void ExtendedHandleType::encodeFields(DUQValueWriter&) const {
  Pending();
}
void EventType::encodeFields(DUQValueWriter&) const {
  Pending();
}
void AlarmType::encodeFields(DUQValueWriter&) const {
  Pending();
}
void MethodSecurityType::encodeFields(DUQValueWriter&) const {
  Pending();
}
void RangeType::encodeFields(DUQValueWriter&) const {
  Pending();
}
void DUQTypeList::encodeFields(DUQValueWriter&) const {
  Pending();
}
void ExceptionType::encodeFields(DUQValueWriter&) const {
  Pending();
}
void LogRecordType::encodeFields(DUQValueWriter&) const {
  Pending();
}
void WaveformType::encodeFields(DUQValueWriter&) const {
  Pending();
}
void DateType::encodeFields(DUQValueWriter&) const {
  Pending();
}
void CalendarType::encodeFields(DUQValueWriter&) const {
  Pending();
}
void ProfileType::encodeFields(DUQValueWriter&) const {
  Pending();
}
void StringArrayType::encodeFields(DUQValueWriter&) const {
  Pending();
}
void UnsignedArrayArrayType::encodeFields(DUQValueWriter&) const {
  Pending();
}

// Throws whatever the argument is, a VoidType included.
void MethodInvocation::encode(DUQValueWriter&) const {
  Pending();
}
void Statement::encode(DUQValueWriter&) const {
  Pending();
}
// Throws before visiting the statements, so a program with none fails too.
void Program::encode(DUQValueWriter&) const {
  Pending();
}
