// Applies an XSLT stylesheet file to a document with libxslt. Stylesheets and the documents they
// pull in are read with the XML layer's safe parser; a transform may neither write files nor
// reach the network.
#pragma once

#include <memory>
#include <string>

#include "platform/com_error.h"
#include "platform/xml_dom.h"

namespace Platform {

// The transformed document, or null when the stylesheet cannot be read or compiled, the
// transform fails, or it yields no root element. hr is the result of the last step that ran
// (reading the stylesheet, the transform); reasons go to error when given.
std::shared_ptr<XmlDocument> TransformXml(const XmlDocument& input,
                                          const std::string& stylesheetFile, HRESULT& hr,
                                          XmlParseError* error = nullptr);

}  // namespace Platform
