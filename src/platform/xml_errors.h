// How the XML layer keeps libxml2 and libxslt quiet: their reports on the calling thread go into
// the capture that the current call installed, and nowhere else.
#pragma once

#include <libxml/dict.h>
#include <libxml/xmlerror.h>

#include "platform/xml_dom.h"

namespace Platform {

// Initialises libxml2 once for the process.
void EnsureXmlLibrary();

// Parses bytes with the layer's safe options (a dictionary, when given, is shared with the new
// document; url is the document's base address); null on failure, with the first error in error.
// A declaration of an entity fails the parse at once unless entities are allowed; allowed
// internal entities are left to libxml2's own checks of their expansion.
_xmlDoc* ParseXmlBytes(std::string_view bytes, XmlParseError& error, const char* url = nullptr,
                       xmlDict* dict = nullptr, bool allowEntities = false);
// The bytes of a file; false when it cannot be read, with the reason in error.
bool ReadXmlFile(const std::string& fileName, std::string& bytes, XmlParseError& error);

// While it lives, error reports of libxml2 and libxslt on this thread fill error (the first
// error is kept; warnings are dropped). Reports outside any capture are dropped.
class XmlErrorCapture {
 public:
  explicit XmlErrorCapture(XmlParseError* error);
  ~XmlErrorCapture();
  XmlErrorCapture(const XmlErrorCapture&) = delete;
  XmlErrorCapture& operator=(const XmlErrorCapture&) = delete;

 private:
  XmlParseError* mPrevious;
  xmlStructuredErrorFunc mPreviousStructured;
  void* mPreviousStructuredContext;
  xmlGenericErrorFunc mPreviousGeneric;
  void* mPreviousGenericContext;
};

// The generic (printf-style) report handler that feeds the capture; libxslt's reports are
// pointed at it too.
void XmlGenericReport(void* context, const char* format, ...);

}  // namespace Platform
