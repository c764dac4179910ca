// File names built from a directory and a name, always with '/'.
#pragma once

#include "tools/zrstring.h"

// directory + '/' + name, without doubling a '/' that ends the directory; the name alone when
// the directory is empty.
ZRString JoinPath(const ZRString& directory, const ZRString& name);
