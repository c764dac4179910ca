// Saves an object tree as an XML tree document: the object of handle 2 first, then the
// managers, the modules and every other object, each written once; an object that a module's
// output or setup list reaches before its turn is written inside that list.
#pragma once

#include "vyr/tree/domhelpers.h"
#include "vyr/tree/objlist.h"

// A new document holding the tree, passed through the host's pretty-printing stylesheet; null
// when no document can be created. Failing document calls raise ZRLDOMHelpers::Exception.
ZRLDOMHelpers::Document SaveTreeToXml(const ObjList& tree);
