/*
 * Runs one stylesheet file over one document: the file is read and parsed by the XML layer,
 * compiled by libxslt and applied in a transform context of its own, and the result tree is handed
 * to an XmlDocument. Hooks set once for the process, before the first stylesheet is read, route
 * libxslt's document loads and reports through this layer. Each failure returns null with hr still
 * at kHrFail.
 */
#include "platform/xml_transform.h"

#include <mutex>
#include <string_view>

#include <libxml/tree.h>
#include <libxslt/documents.h>
#include <libxslt/security.h>
#include <libxslt/transform.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>

#include "platform/xml_errors.h"

namespace Platform {
namespace {

// libxslt's own loader reads included stylesheets and document() files with entity
// substitution and DTD loading turned on; ours reads local files only, safely.
xmlDocPtr SafeLoader(const xmlChar* uri, xmlDictPtr dict, int, void*, xsltLoadType) {
  std::string_view name(reinterpret_cast<const char*>(uri ? uri : BAD_CAST ""));
  if (name.substr(0, 7) == "file://") name.remove_prefix(7);
  if (name.empty() || name.find("://") != std::string_view::npos) return nullptr;
  XmlParseError ignored;
  std::string bytes;
  if (!ReadXmlFile(std::string(name), bytes, ignored)) return nullptr;
  // Sharing dict matters because libxslt compares interned names by pointer.
  return ParseXmlBytes(bytes, ignored, std::string(name).c_str(), dict, true);
}

xsltSecurityPrefsPtr Prefs() {
  // Built once and never freed, since libxslt keeps the pointer it is given as the default. It
  // stays null if the allocation failed, hence the tests at each use.
  static xsltSecurityPrefsPtr prefs = [] {
    xsltSecurityPrefsPtr p = xsltNewSecurityPrefs();
    if (p != nullptr) {
      for (xsltSecurityOption option : {XSLT_SECPREF_WRITE_FILE, XSLT_SECPREF_CREATE_DIRECTORY,
                                        XSLT_SECPREF_READ_NETWORK, XSLT_SECPREF_WRITE_NETWORK})
        xsltSetSecurityPrefs(p, option, xsltSecurityForbid);
    }
    return p;
  }();
  return prefs;
}

void EnsureXslt() {
  static std::once_flag once;
  std::call_once(once, [] {
    EnsureXmlLibrary();
    xsltSetGenericErrorFunc(nullptr, XmlGenericReport);
    xsltSetLoaderFunc(SafeLoader);
    if (Prefs() != nullptr) xsltSetDefaultSecurityPrefs(Prefs());
  });
}

}  // namespace

std::shared_ptr<XmlDocument> TransformXml(const XmlDocument& input,
                                          const std::string& stylesheetFile, HRESULT& hr,
                                          XmlParseError* error) {
  EnsureXslt();
  XmlParseError local;
  XmlParseError& reason = error ? *error : local;
  hr = kHrFail;
  std::string bytes;
  if (!ReadXmlFile(stylesheetFile, bytes, reason)) return nullptr;
  // Stylesheets are the host's own and may declare entities, as stylesheets often do.
  xmlDoc* styleDoc = ParseXmlBytes(bytes, reason, stylesheetFile.c_str(), nullptr, true);
  if (styleDoc == nullptr) return nullptr;

  XmlErrorCapture capture(&reason);
  xsltStylesheetPtr style = xsltParseStylesheetDoc(styleDoc);
  if (style == nullptr) {
    // A failed compile leaves the tree with the caller; after a successful one the stylesheet owns
    // it.
    xmlFreeDoc(styleDoc);
    if (reason.message.empty()) reason.message = "the stylesheet does not compile";
    return nullptr;
  }
  xmlDoc* result = nullptr;
  xsltTransformContextPtr context = xsltNewTransformContext(style, input.Raw());
  if (context != nullptr) {
    xsltSetTransformErrorFunc(context, nullptr, XmlGenericReport);
    if (Prefs() != nullptr) xsltSetCtxtSecurityPrefs(Prefs(), context);
    result = xsltApplyStylesheetUser(style, input.Raw(), nullptr, nullptr, nullptr, context);
    // libxslt can return a partial tree after an error or an xsl:message with terminate="yes", so
    // a non-null result alone does not prove success.
    if (result != nullptr && context->state != XSLT_STATE_OK) {
      xmlFreeDoc(result);
      result = nullptr;
    }
    xsltFreeTransformContext(context);
  }
  xsltFreeStylesheet(style);  // frees styleDoc too
  // Output made only of text has no root element and counts as a failed transform.
  if (result != nullptr && xmlDocGetRootElement(result) == nullptr) {
    xmlFreeDoc(result);
    result = nullptr;
  }
  if (result == nullptr) {
    if (reason.message.empty()) reason.message = "the transform failed";
    return nullptr;
  }
  hr = 0;
  return XmlDocument::Adopt(result);
}

}  // namespace Platform
