// dynamic_cast with a short cut for an object of exactly the target class, which on the request
// path nearly every object is: one comparison of type identities instead of a walk of the class
// hierarchy. Any other object takes the dynamic_cast, so the result is always the same.
#pragma once

#include <typeinfo>

template <class T, class B>
T* FastCast(B* p) {
  if (p && typeid(*p) == typeid(T)) return static_cast<T*>(p);
  return dynamic_cast<T*>(p);
}
