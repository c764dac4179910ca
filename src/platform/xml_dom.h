// XML documents over libxml2, in place of the platform's DOM document component.
//
// Parsing never loads anything from outside the document: no external entity, no external DTD
// subset, nothing from the network; files are read by us, so compressed files are not inflated
// either. A document keeps the first error of its last parse (message, line, column); libxml2's
// own reporting is captured per call and never printed.
//
// Texts cross this layer in Windows-1252 on our side and UTF-8 on libxml2's. Names are matched
// as written, prefix included ("t:VYR"), as the system's files expect. Bytes that XML cannot hold
// (control bytes other than tab, line feed and carriage return) are stored as '?', so that a
// saved document always parses again.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/com_error.h"
#include "platform/components.h"

struct _xmlNode;
struct _xmlDoc;

namespace Platform {

inline constexpr const char* kXmlDocumentProgId = "MSXML2.DOMDocument";

// Whether XML can hold the byte of our text: all but the control bytes other than tab, line feed
// and carriage return, which a document stores as '?'. Readers of other tree forms refuse these
// bytes, so that a tree saved as XML reads back the same.
inline bool XmlHoldsByte(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b >= 0x20 || b == '\t' || b == '\n' || b == '\r';
}

struct XmlParseError {
  std::string message;  // Windows-1252; empty when the last parse succeeded
  int32_t line = 0;
  int32_t column = 0;
};

// "message (line L, column C)", or the message alone when no position is known.
std::string XmlParseErrorText(const XmlParseError& error);

// A node of a document: a plain view, valid while its document lives.
class XmlNode {
 public:
  XmlNode() = default;
  explicit XmlNode(_xmlNode* node) : mNode(node) {}

  explicit operator bool() const { return mNode != nullptr; }
  bool operator==(const XmlNode& other) const { return mNode == other.mNode; }
  _xmlNode* Raw() const { return mNode; }

  bool IsAttribute() const;
  // The qualified name as written ("t:VYR"); empty for nodes without a name.
  std::string Name() const;
  bool NameIs(std::string_view qualifiedName) const;
  // The namespace URI of an element or attribute; empty when it has none.
  std::string NamespaceUri() const;
  // An attribute's value or an element's text content (all descendant text, entity references
  // as the document declares them), in Windows-1252.
  std::string Text() const;

  XmlNode Parent() const;
  XmlNode FirstChildElement() const;
  XmlNode NextSiblingElement() const;
  // The attribute list in document order (namespace declarations are not attributes).
  XmlNode FirstAttribute() const;
  XmlNode NextAttribute() const;
  XmlNode Attribute(std::string_view qualifiedName) const;
  // The next element after this one in document order that lies inside scope.
  XmlNode NextElementWithin(const XmlNode& scope) const;

 private:
  _xmlNode* mNode = nullptr;
};

class XmlDocument : public Component {
 public:
  XmlDocument();
  ~XmlDocument() override;
  XmlDocument(const XmlDocument&) = delete;
  XmlDocument& operator=(const XmlDocument&) = delete;

  // Takes over a document that libxml2 made (a transform's result).
  static std::shared_ptr<XmlDocument> Adopt(_xmlDoc* doc);

  // Replace the content by the parsed file or bytes; false on failure, with the reason in
  // LastError() and the previous content kept.
  bool Load(const std::string& fileName);
  bool LoadXml(std::string_view bytes);
  const XmlParseError& LastError() const { return mError; }

  // The document node, and its root element (null when there is none).
  XmlNode DocumentNode() const;
  XmlNode Root() const;

  // Appends a new element to an element or to the document node (whose root it becomes). A
  // prefix in the name is bound to the namespace: to a declaration in scope when one binds it
  // so, else to a new declaration on the element. Fails with kHrInvalidArg for a parent that
  // cannot hold elements and kHrOutOfMemory when libxml2 cannot allocate.
  HRESULT AddElement(const XmlNode& parent, std::string_view qualifiedName,
                     std::string_view namespaceUri, XmlNode& element);
  HRESULT AppendText(const XmlNode& node, std::string_view text);
  // Sets or replaces an attribute of an element. "xmlns" and "xmlns:p" declare namespaces (an
  // element without a namespace takes the default one that it declares).
  HRESULT SetAttribute(const XmlNode& element, std::string_view qualifiedName,
                       std::string_view namespaceUri, std::string_view value);

  // The document as UTF-8 text with an XML declaration, indented where no text is mixed in.
  std::string ToXml() const;
  // Writes ToXml() to a temporary file beside fileName and renames it over fileName, so that a
  // crash never leaves a truncated file. False (with errno set) when that fails.
  bool Save(const std::string& fileName) const;

  _xmlDoc* Raw() const { return mDoc; }

 private:
  _xmlDoc* mDoc;
  XmlParseError mError;
};

// A new, empty document from the component registry (the built-in default is XmlDocument);
// null when the component cannot be created, with the reason in hr when given.
std::shared_ptr<XmlDocument> CreateXmlDocument(HRESULT* hr = nullptr);

}  // namespace Platform
