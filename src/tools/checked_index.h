// Indexed access to the standard containers that fails the request instead of reading outside
// the container: an index out of range is a library error (a ZRXmsg naming it).
#pragma once

#include <cstddef>
#include <string>

#include "tools/zrstring.h"

template <class Container>
auto& CheckedAt(Container& c, size_t index) {
  if (index >= c.size()) {
    LibraryError(("vector index out of range: " + std::to_string(index) + " of " +
                  std::to_string(c.size()))
                     .c_str());
  }
  return c[index];
}
