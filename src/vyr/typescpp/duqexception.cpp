/*
 * Builds, copies, prints and compares an error value of three fields. Constructors that take plain
 * data create or duplicate the fields in the given arena, while those that take field pointers
 * keep the pointers. ForFailedStatement chooses between two of the plain-data constructors, and
 * duplicate goes through the copy constructor.
 */
#include "vyr/typescpp/duqexception.h"

#include <ostream>

ExceptionType::ExceptionType(MemoryBlob* blob, uint32_t code, const DUQType& value,
                             std::string_view text)
    : DUQTypeStructure(blob),
      mCode(DUQNew<UnsignedType>(blob, code)),
      mValue(value.duplicate(blob)),
      mMessage(DUQMakeChar08Array(blob, text, true)) {}

ExceptionType::ExceptionType(MemoryBlob* blob, uint32_t code, const DUQType& value)
    : DUQTypeStructure(blob),
      mCode(DUQNew<UnsignedType>(blob, code)),
      mValue(value.duplicate(blob)),
      mMessage(DUQNew<Char08Array>(blob, 0u, nullptr)) {}

ExceptionType::ExceptionType(MemoryBlob* blob)
    : DUQTypeStructure(blob),
      mCode(DUQNew<UnsignedType>(blob, 0u)),
      mValue(DUQNew<UnsignedType>(blob, 0u)),
      mMessage(DUQNew<Char08Array>(blob, 0u, nullptr)) {}

ExceptionType::ExceptionType(MemoryBlob* blob, UnsignedType* code, DUQType* value)
    : DUQTypeStructure(blob),
      mCode(code),
      mValue(value),
      mMessage(DUQNew<Char08Array>(blob, 0u, nullptr)) {}

ExceptionType::ExceptionType(MemoryBlob* blob, UnsignedType* code, DUQType* value,
                             CharArrayBase* message)
    : DUQTypeStructure(blob), mCode(code), mValue(value), mMessage(message) {}

// The value is dereferenced without a test, so other must have one; only the message may be null.
ExceptionType::ExceptionType(MemoryBlob* blob, const ExceptionType& other)
    : DUQTypeStructure(blob),
      mCode(DUQDuplicateAs<UnsignedType>(other.mCode, blob)),
      mValue(other.mValue->duplicate(blob)),
      mMessage(DUQDuplicateAs<CharArrayBase>(other.mMessage, blob)) {}

ExceptionType* ExceptionType::ForFailedStatement(const DUQType& argument, uint32_t code,
                                                 std::string_view text) {
  MemoryBlob* const blob = argument.blob();
  const DUQType* value = &argument;
  if (argument.isKind(DUQKind::DUQTypeContainer)) value = DUQNew<VoidType>(blob);
  // An empty text must not reach the constructor that takes one: it would store a message of count
  // 1, the terminating zero alone, where this path gives count 0.
  if (text.empty()) return DUQNew<ExceptionType>(blob, code, *value);
  return DUQNew<ExceptionType>(blob, code, *value, text);
}

void ExceptionType::printOn(std::ostream& os, std::string_view indent) const {
  printFields(os, indent, {mCode, mValue, mMessage});
  os.flush();
}

DUQType* ExceptionType::duplicate(MemoryBlob* blob) const {
  return DUQNew<ExceptionType>(blob, *this);
}

// Compares class, code and value first, and looks at the messages only when those agree.
bool ExceptionType::isEqual(const DUQType& other) const {
  const auto* o = dynamic_cast<const ExceptionType*>(&other);
  if (!o || mCode->asSigned() != o->mCode->asSigned() || mValue->notEqual(*o->mValue)) return false;
  // Two absent messages are equal, but an absent one differs from an empty one of count 0. Past
  // this line both pointers are non-null.
  if (!mMessage || !o->mMessage) return !mMessage && !o->mMessage;
  return mMessage->isEqual(*o->mMessage);
}
