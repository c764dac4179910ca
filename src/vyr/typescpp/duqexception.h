// The error value: stands in the place of a result when one statement or one value fails, with
// a numeric code, a value that belongs to the failure and an optional message.
#pragma once

#include <cstdint>
#include <string_view>

#include "vyr/typescpp/duqstruct.h"

class ExceptionType : public DUQTypeStructure {
 public:
  static constexpr DUQKind kKind = DUQKind::ExceptionType;

  // code, a duplicate of value, and a Char08Array message holding text and its terminating
  // zero (count = length + 1).
  ExceptionType(MemoryBlob* blob, uint32_t code, const DUQType& value, std::string_view text);
  // As above with an empty message (count 0).
  ExceptionType(MemoryBlob* blob, uint32_t code, const DUQType& value);
  // Code 0, value UnsignedType 0, empty message.
  explicit ExceptionType(MemoryBlob* blob);
  // The given values as they are (no copy, no arena test); an empty message.
  ExceptionType(MemoryBlob* blob, UnsignedType* code, DUQType* value);
  // The three given values as they are; message may be null (absent).
  ExceptionType(MemoryBlob* blob, UnsignedType* code, DUQType* value, CharArrayBase* message);
  // Copy into blob (duplicate): an absent message stays absent.
  ExceptionType(MemoryBlob* blob, const ExceptionType& other);

  // The answer of a failed statement, in its argument's arena: the code, the argument and the
  // text (no message text when it is empty). A container argument (a "{ ... }" list) cannot
  // be written inside the answer: a VoidType takes its place, so that the reply stays readable.
  static ExceptionType* ForFailedStatement(const DUQType& argument, uint32_t code,
                                           std::string_view text);

  UnsignedType* codeField() const { return mCode; }
  uint32_t code() const { return mCode->value(); }
  DUQType* value() const { return mValue; }
  // Null when absent.
  CharArrayBase* message() const { return mMessage; }

  DUQKind kind() const override { return kKind; }
  int32_t structureId() const override { return EXCEPTION_KEY; }
  void encodeFields(DUQValueWriter& writer) const override;
  void printOn(std::ostream& os, std::string_view indent) const override;
  DUQType* duplicate(MemoryBlob* blob) const override;
  bool isEqual(const DUQType& other) const override;

 private:
  UnsignedType* mCode;
  DUQType* mValue;
  CharArrayBase* mMessage;
};
