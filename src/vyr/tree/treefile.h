// Loading a device's object tree from its tree file, whichever of three kinds it is: an XML
// document (its tree element holds the XML tree format, or .dat text), plain .dat text, or a
// framework file that carries .dat text behind a small binary header.
#pragma once

#include <memory>
#include <string_view>

#include "platform/xml_dom.h"
#include "tools/zrstring.h"
#include "vyr/tree/objlist.h"

// The framework file's header starts with these 22 characters and a zero byte.
inline constexpr std::string_view kFrameworkMagic{"VYR_DESIGNER_FRAMEWORK\0", 23};

// The tree of the file, or null when the file gives none (the reason is logged). An XML document
// that loads is never read as .dat text; when reading its tree fails, that reason is raised as a
// ZRXmsg.
std::unique_ptr<ObjList> LoadTreeFile(const ZRString& fileName);
// The tree of an XMLVYRTree element: its .dat text or its object elements, by its namespace;
// null for another namespace. Raises what the readers raise.
std::unique_ptr<ObjList> LoadTreeFromXmlNode(const Platform::XmlNode& element);
// The tree of a .dat or framework file (a name whose last component ends in ".fwn", in any
// letter case); null, with the reason logged, when the file gives none. Never raises.
std::unique_ptr<ObjList> LoadTreeFromFile(const ZRString& fileName);
// The .dat text of a framework file's bytes; false with the reason when the header is not one.
bool FrameworkText(std::string_view file, std::string_view& text, std::string& reason);
