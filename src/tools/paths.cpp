/*
 * Joins two path parts as text without touching the file system.
 */
#include "tools/paths.h"

ZRString JoinPath(const ZRString& directory, const ZRString& name) {
  // Tested first because back() needs a non-empty view.
  if (directory.IsEmpty()) return name;
  if (directory.View().back() == '/') return directory + name;
  return directory + "/" + name;
}
