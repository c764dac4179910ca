// Builds the objects of a tree from an XML tree element: every object element among the
// element's descendants, in document order. Table-driven: each attribute or element name has a
// reader that stores its value into a record of the object being read, and each class name a
// factory that checks which items the class allows and builds the object.
#pragma once

#include "platform/xml_dom.h"
#include "vyr/tree/objlist.h"

// Raises ZRXmsg for an object element without a class, a duplicate handle, an item given twice
// or an item that the object's class does not allow; objects read before stay in the tree. An
// object of a class that the reader does not know is skipped with a warning line.
void ReadXmlTree(const Platform::XmlNode& treeElement, ObjList& tree);
