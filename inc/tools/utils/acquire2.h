// Helpers for owning raw pointers: delete and reset them, and refuse to dereference a null one.
#pragma once

#include "tools/zrxmsg.h"

// Throws the "Null pointer" exception of the owned type T. The exception object is built once
// per owned type and kept; every throw throws a copy.
template <class T>
[[noreturn]] void ThrowNullPointer() {
  static const ZRXmsg* const kError = new ZRXmsg(ZRString("Null pointer") + __FILE__);
  throw ZRXmsg(*kError);
}

template <class T>
void DeleteAndNull(T*& p) {
  if (p) {
    delete p;
    p = nullptr;
  }
}

template <class T>
void ReplaceOwned(T*& p, T* replacement) {
  if (p != replacement) delete p;
  p = replacement;
}

template <class T>
void DeleteOwned(T* p) {
  delete p;
}

// Guarded dereference of an owning raw pointer.
template <class T>
T& Deref(T* p) {
  if (!p) ThrowNullPointer<T>();
  return *p;
}
