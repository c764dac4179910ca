// Programs, statements and method invocations: what a client asks a device to do. They are
// read-only carriers: none can be written as a value, and statements and invocations cannot
// be copied into another arena.
#pragma once

#include <cstdint>

#include "vyr/typescpp/duqcontainer.h"

class MethodInvocation : public DUQType {
 public:
  static constexpr DUQKind kKind = DUQKind::MethodInvocation;

  // argument must live in the same arena (a call without argument holds a VoidType).
  MethodInvocation(MemoryBlob* blob, uint32_t methodId, DUQType* argument);

  uint32_t methodId() const { return mMethodId; }
  DUQType* argument() const { return mArgument; }

  DUQKind kind() const override { return kKind; }
  void encode(DUQValueWriter& writer) const override;
  void printOn(std::ostream&, std::string_view) const override {}
  DUQType* duplicate(MemoryBlob* blob) const override;
  void writeTo(DUQValueWriter& writer) const override;
  bool isEqual(const DUQType& other) const override;

 private:
  DUQType* mArgument;
  uint32_t mMethodId;
};

class Statement : public DUQType {
 public:
  static constexpr DUQKind kKind = DUQKind::StatementType;
  static ZRString staticTypeName() { return DUQNames(kKind).type; }

  // invocation must live in the same arena.
  Statement(MemoryBlob* blob, uint32_t handle, MethodInvocation* invocation);

  uint32_t handle() const { return mHandle; }
  MethodInvocation* invocation() const { return mInvocation; }

  DUQKind kind() const override { return kKind; }
  void encode(DUQValueWriter& writer) const override;
  void printOn(std::ostream& os, std::string_view indent) const override;
  DUQType* duplicate(MemoryBlob* blob) const override;
  void writeTo(DUQValueWriter& writer) const override;
  bool isEqual(const DUQType& other) const override;

 private:
  uint32_t mHandle;
  MethodInvocation* mInvocation;
};

// The statements in the order in which they run; append them with the typed append.
class Program : public DUQStrucArray<Statement> {
 public:
  explicit Program(MemoryBlob* blob) : DUQStrucArray<Statement>(blob) {}

  void encode(DUQValueWriter& writer) const override;
  void writeTo(DUQValueWriter& writer) const override;
};
