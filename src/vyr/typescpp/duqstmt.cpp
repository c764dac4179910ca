/*
 * Carries out a client's requested calls as linked objects: a statement points to an invocation,
 * which points to its argument. Both constructors insist on a shared arena because they link the
 * given object and do not copy it. Comparison runs down the same chain, while the copy and
 * value-writing operations throw.
 */
#include "vyr/typescpp/duqstmt.h"

#include <ostream>

#include "vyr/typescpp/duqprint.h"

// ---- MethodInvocation

MethodInvocation::MethodInvocation(MemoryBlob* blob, uint32_t methodId, DUQType* argument)
    : DUQType(blob), mArgument(argument), mMethodId(methodId) {
  requireSameBlob(argument);
}

// Throws whatever the target arena is, so code that duplicates values of mixed kinds must expect
// ZRXmsg here.
DUQType* MethodInvocation::duplicate(MemoryBlob*) const {
  throw ZRXmsg("Cant Duplicate MethodInvocation duqstmt ");
}

void MethodInvocation::writeTo(DUQValueWriter&) const {
  throw ZRXmsg("CantWriteMethodInvocation duqstmt ");
}

bool MethodInvocation::isEqual(const DUQType& other) const {
  const auto* o = dynamic_cast<const MethodInvocation*>(&other);
  // The ids first: the arguments are compared only for the same method.
  return o && o->mMethodId == mMethodId && !mArgument->notEqual(*o->mArgument);
}

// ---- Statement

Statement::Statement(MemoryBlob* blob, uint32_t handle, MethodInvocation* invocation)
    : DUQType(blob), mHandle(handle), mInvocation(invocation) {
  requireSameBlob(invocation);
}

void Statement::printOn(std::ostream& os, std::string_view) const {
  // Hexadecimal with its prefix, so that the numbers read back as written; the stream is left
  // in hexadecimal.
  os.setf(std::ios_base::hex, std::ios_base::basefield);
  os.setf(std::ios_base::showbase);
  // Handle 16 with method id 5 gives "0x10 0x5 ", and the argument follows.
  os << mHandle << ' ' << mInvocation->methodId() << ' ';
  PrintField(mInvocation->argument(), os, " ");
}

DUQType* Statement::duplicate(MemoryBlob*) const {
  throw ZRXmsg("Cant Duplicate Statement duqstmt ");
}

void Statement::writeTo(DUQValueWriter&) const {
  throw ZRXmsg("CantWriteStatement duqstmt ");
}

bool Statement::isEqual(const DUQType& other) const {
  const auto* o = dynamic_cast<const Statement*>(&other);
  // The invocation compares its method id before its argument, so differing calls end early.
  return o && o->mHandle == mHandle && mInvocation->isEqual(*o->mInvocation);
}

// ---- Program

void Program::writeTo(DUQValueWriter&) const {
  throw ZRXmsg("CantWriteProgram duqstmt ");
}
