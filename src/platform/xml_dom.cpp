/*
 * Parses, walks, edits and saves XML trees held by libxml2, converting text between Windows-1252
 * and UTF-8 at the border. Bytes go through ParseXmlBytes, which returns a tree only if it is
 * well-formed, namespaces included; a document swaps its old tree for the new one after that has
 * succeeded. Error messages reach the caller through a thread-local pointer that XmlErrorCapture
 * sets for one scope and then restores. EnsureXmlLibrary must have run before libxml2 is used, so
 * the document constructor, the parser and the factory function each call it. Nodes are bare
 * pointers into a tree, and replacing the tree leaves them dangling.
 */
#include "platform/xml_dom.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <libxml/encoding.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include "platform/codepage.h"
#include "platform/regular_file.h"
#include "platform/xml_errors.h"

namespace Platform {
namespace {

// Parse options: no entity substitution (so no external entity is ever read), no DTD loading,
// no network. Nothing else is turned on.
constexpr int kParseOptions = XML_PARSE_NONET;

// Where this thread's libxml2 messages go at the moment; null drops them. XmlErrorCapture sets and
// restores it.
thread_local XmlParseError* tCapture = nullptr;

void KeepFirst(int32_t line, int32_t column, std::string_view utf8) {
  if (tCapture == nullptr || !tCapture->message.empty()) return;
  while (!utf8.empty() && (utf8.back() == '\n' || utf8.back() == ' ')) utf8.remove_suffix(1);
  tCapture->message = Utf8ToCp1252(utf8);
  if (tCapture->message.empty()) tCapture->message = "XML error";
  tCapture->line = line;
  tCapture->column = column;
}

void StructuredReport(void*, xmlErrorPtr error) {
  if (error == nullptr || error->level < XML_ERR_ERROR) return;
  // libxml2 passes the column of a parser error in int2.
  KeepFirst(error->line, error->int2, error->message ? error->message : "");
}

// A parser that never resolves an external entity, whatever asks for one.
xmlParserInputPtr RefuseEntity(void*, const xmlChar*, const xmlChar*) {
  return nullptr;
}

// Tree and map files need no entities: refused at their first declaration, nothing is left
// for libxml2 to expand, however the entities would nest or refer to themselves.
void RefuseEntityDeclaration(void* context, const xmlChar* name, int, const xmlChar*,
                             const xmlChar*, xmlChar*) {
  auto* ctxt = static_cast<xmlParserCtxtPtr>(context);
  const std::string text = std::string("entity declarations are not allowed: '") +
                           reinterpret_cast<const char*>(name ? name : BAD_CAST "") + "'";
  // Recorded before the parser is stopped, so that this reason is the first message and therefore
  // the one that is kept.
  KeepFirst(ctxt->input ? ctxt->input->line : 0, ctxt->input ? ctxt->input->col : 0, text);
  // ParseXmlBytes looks at this flag and discards whatever tree was built up to here.
  ctxt->wellFormed = 0;
  xmlStopParser(ctxt);
}

std::string_view Utf8View(const xmlChar* text) {
  return text ? std::string_view(reinterpret_cast<const char*>(text)) : std::string_view();
}

bool IsAscii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

std::string ToOurText(std::string_view utf8) {
  // ASCII bytes are the same in both encodings, so plain texts skip the conversion.
  return IsAscii(utf8) ? std::string(utf8) : Utf8ToCp1252(utf8);
}

// Our text as libxml2 stores it: UTF-8, with the bytes that XML cannot hold as '?'.
std::string ToXmlText(std::string_view text) {
  std::string out = IsAscii(text) ? std::string(text) : Cp1252ToUtf8(text);
  // Working on single bytes is sound after the conversion to UTF-8: each byte of a multi-byte
  // sequence is 0x80 or higher, so a control byte found here is a whole character.
  for (char& c : out)
    if (!XmlHoldsByte(c)) c = '?';
  return out;
}

// The pointer belongs to s and ends with it, so s must outlive the libxml2 call that takes it.
const xmlChar* X(const std::string& s) {
  return reinterpret_cast<const xmlChar*>(s.c_str());
}

bool IsElementNode(const xmlNode* n) {
  return n != nullptr && n->type == XML_ELEMENT_NODE;
}

// The search starts with n itself, so callers pass the first child or the next sibling, and text
// and comments in between are skipped.
xmlNode* ElementFrom(xmlNode* n) {
  while (n != nullptr && n->type != XML_ELEMENT_NODE) n = n->next;
  return n;
}

// Splits "p:name" into its prefix and local name (an empty prefix when there is no colon).
void SplitName(std::string_view qualified, std::string& prefix, std::string& local) {
  // The first colon divides: "a:b:c" gives the prefix "a" and the local name "b:c".
  const auto colon = qualified.find(':');
  if (colon == std::string_view::npos) {
    prefix.clear();
    local = std::string(qualified);
  } else {
    prefix = std::string(qualified.substr(0, colon));
    local = std::string(qualified.substr(colon + 1));
  }
}

// A declaration in scope that binds prefix (empty: the default namespace) to uri, else a new one
// on node; null when node already declares the prefix otherwise or libxml2 cannot allocate.
xmlNs* BindNamespace(xmlDoc* doc, xmlNode* node, const std::string& prefix,
                     const std::string& uri) {
  const xmlChar* p = prefix.empty() ? nullptr : X(prefix);
  xmlNs* ns = xmlSearchNs(doc, node, p);
  // A nearer declaration may bind the same prefix to another URI, so finding the prefix is not
  // enough; the URI must match too.
  if (ns != nullptr && Utf8View(ns->href) == uri) return ns;
  return xmlNewNs(node, X(uri), p);
}

// Windows-1252 as the system's own code page maps it: libxml2's converter (iconv) refuses the
// five bytes the page leaves undefined, which the system's texts may hold.
int Cp1252Input(unsigned char* out, int* outLength, const unsigned char* in, int* inLength) {
  int read = 0, written = 0;
  for (; read < *inLength; ++read) {
    const char16_t cp = Cp1252ToCodePoint(in[read]);
    const int size = cp < 0x80 ? 1 : cp < 0x800 ? 2 : 3;
    // Stops before a character that would not fit whole. It is not counted as read, so it is
    // converted again when there is room.
    if (written + size > *outLength) break;
    if (size == 1) {
      out[written++] = static_cast<unsigned char>(cp);
    } else if (size == 2) {
      out[written++] = static_cast<unsigned char>(0xC0 | (cp >> 6));
      out[written++] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    } else {
      out[written++] = static_cast<unsigned char>(0xE0 | (cp >> 12));
      out[written++] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
      out[written++] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    }
  }
  *inLength = read;
  *outLength = written;
  return written;
}

// A character the page cannot hold stops the conversion (-2), so that libxml2 writes it as a
// character reference.
int Cp1252Output(unsigned char* out, int* outLength, const unsigned char* in, int* inLength) {
  // A call without input asks for the encoder's opening bytes, and this encoding has none.
  if (in == nullptr) {
    *outLength = 0;
    *inLength = 0;
    return 0;
  }
  int read = 0, written = 0, result = 0;
  while (read < *inLength && written < *outLength) {
    const unsigned char b0 = in[read];
    // The first byte gives the number of bytes that follow; 0x80 to 0xBF can only continue a
    // sequence, so as a first byte they are an error.
    const int extra = b0 < 0x80 ? 0 : b0 >= 0xF0 ? 3 : b0 >= 0xE0 ? 2 : b0 >= 0xC0 ? 1 : -1;
    if (extra < 0) {
      result = -2;
      break;
    }
    if (read + extra >= *inLength) break;  // the rest of the sequence comes with the next call
    // The mask keeps the payload of the first byte: 0x1F, 0x0F or 0x07 for one, two or three
    // following bytes. E2 82 AC starts as 0x2, becomes 0x82 with the second byte and 0x20AC with
    // the third.
    char32_t cp = extra == 0 ? b0 : b0 & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) cp = (cp << 6) | (in[read + k] & 0x3F);
    const int byte = CodePointToCp1252(cp);
    if (byte < 0) {
      result = -2;
      break;
    }
    out[written++] = static_cast<unsigned char>(byte);
    read += extra + 1;
  }
  *inLength = read;
  *outLength = written;
  // The lengths above are set on failure too: they count what was converted before the refused
  // character, which lets libxml2 find it and carry on behind it.
  return result < 0 ? result : written;
}

}  // namespace

// Runs its body once per process, whichever thread comes first; the others wait until it is done.
void EnsureXmlLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    xmlInitParser();
    // Registered handlers are found before iconv's; libxml2 keeps them for the process.
    for (const char* name : {"WINDOWS-1252", "CP1252"})
      xmlNewCharEncodingHandler(name, Cp1252Input, Cp1252Output);
    // Only a factory is registered. Creating a document inside this block would call
    // EnsureXmlLibrary again from the constructor and wait on the same flag forever.
    RegisterBuiltinComponent(kXmlDocumentProgId, [] { return std::make_shared<XmlDocument>(); });
  });
}

// Takes libxml2's printf-style messages, which carry no position, so line and column stay 0 and
// XmlParseErrorText leaves them out. Text beyond 511 bytes is cut off.
void XmlGenericReport(void*, const char* format, ...) {
  if (tCapture == nullptr || !tCapture->message.empty()) return;
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  KeepFirst(0, 0, text);
}

// bytes is changed only on success. On failure error holds the file name and the reason, without a
// position.
bool ReadXmlFile(const std::string& fileName, std::string& bytes, XmlParseError& error) {
  error = XmlParseError{};
  // Tree, map and stylesheet names come from configuration: never block on a FIFO or device.
  std::string reason;
  std::optional<std::string> text = ReadRegularFile(fileName, kMaxConfiguredFileBytes, reason);
  if (text) {
    bytes = std::move(*text);
    return true;
  }
  error.message = "cannot read " + fileName + ": " + reason;
  return false;
}

// The caller owns the returned tree and must free it with xmlFreeDoc or hand it to an XmlDocument.
// Null means failure, and error then has a message.
_xmlDoc* ParseXmlBytes(std::string_view bytes, XmlParseError& error, const char* url, xmlDict* dict,
                       bool allowEntities) {
  error = XmlParseError{};
  // xmlCtxtReadMemory takes the size as an int, so a larger one would not survive the cast below.
  if (bytes.size() > static_cast<size_t>(INT_MAX)) {
    error.message = "document too large";
    return nullptr;
  }
  EnsureXmlLibrary();
  XmlErrorCapture capture(&error);
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (ctxt == nullptr) {
    error.message = "out of memory";
    return nullptr;
  }
  // With a shared dictionary, names in several trees are the same strings. The context's own
  // dictionary is released first, and the extra reference balances the one that xmlFreeParserCtxt
  // gives up, so the caller keeps its own.
  if (dict != nullptr) {
    xmlDictFree(ctxt->dict);
    ctxt->dict = dict;
    xmlDictReference(dict);
  }
  // The handlers belong to this context alone and must be in place before reading starts.
  ctxt->sax->resolveEntity = RefuseEntity;
  if (!allowEntities) ctxt->sax->entityDecl = RefuseEntityDeclaration;
  xmlDoc* doc = xmlCtxtReadMemory(ctxt, bytes.data(), static_cast<int>(bytes.size()), url, nullptr,
                                  kParseOptions);
  // A prefix without a declaration is refused as the platform's parser refuses it.
  const bool sound = doc != nullptr && ctxt->wellFormed && ctxt->nsWellFormed;
  xmlFreeParserCtxt(ctxt);
  if (!sound) {
    if (doc != nullptr) xmlFreeDoc(doc);
    // A parse can fail without a report that was kept; callers still get a text.
    if (error.message.empty()) error.message = "the document is not well-formed";
    return nullptr;
  }
  return doc;
}

// Remembers the handlers and the target in force, so captures can be nested as long as they end in
// reverse order, on the thread that made them. A null error silences libxml2 for the scope.
XmlErrorCapture::XmlErrorCapture(XmlParseError* error)
    : mPrevious(tCapture),
      mPreviousStructured(xmlStructuredError),
      mPreviousStructuredContext(xmlStructuredErrorContext),
      mPreviousGeneric(xmlGenericError),
      mPreviousGenericContext(xmlGenericErrorContext) {
  tCapture = error;
  xmlSetStructuredErrorFunc(nullptr, StructuredReport);
  xmlSetGenericErrorFunc(nullptr, XmlGenericReport);
}

XmlErrorCapture::~XmlErrorCapture() {
  xmlSetGenericErrorFunc(mPreviousGenericContext, mPreviousGeneric);
  xmlSetStructuredErrorFunc(mPreviousStructuredContext, mPreviousStructured);
  tCapture = mPrevious;
}

std::string XmlParseErrorText(const XmlParseError& error) {
  if (error.line <= 0) return error.message;
  return error.message + " (line " + std::to_string(error.line) + ", column " +
         std::to_string(error.column) + ")";
}

// --- nodes -------------------------------------------------------------------------------------

bool XmlNode::IsAttribute() const {
  return mNode != nullptr && mNode->type == XML_ATTRIBUTE_NODE;
}

std::string XmlNode::Name() const {
  if (mNode == nullptr || (mNode->type != XML_ELEMENT_NODE && mNode->type != XML_ATTRIBUTE_NODE))
    return {};
  std::string name;
  if (mNode->ns != nullptr && mNode->ns->prefix != nullptr) {
    name = ToOurText(Utf8View(mNode->ns->prefix));
    name += ':';
  }
  name += ToOurText(Utf8View(mNode->name));
  return name;
}

// Compares in place, without building the joined name. For "t:VYR" and the prefix "t", position 1
// must be ':', two characters are dropped and "VYR" is compared with the local name. The size test
// comes first so that the index stays inside the name.
bool XmlNode::NameIs(std::string_view qualifiedName) const {
  if (mNode == nullptr || (mNode->type != XML_ELEMENT_NODE && mNode->type != XML_ATTRIBUTE_NODE))
    return false;
  if (mNode->ns != nullptr && mNode->ns->prefix != nullptr) {
    const std::string_view prefix = Utf8View(mNode->ns->prefix);
    if (qualifiedName.size() <= prefix.size() || qualifiedName.substr(0, prefix.size()) != prefix ||
        qualifiedName[prefix.size()] != ':')
      return false;
    qualifiedName.remove_prefix(prefix.size() + 1);
  }
  return Utf8View(mNode->name) == qualifiedName;
}

std::string XmlNode::NamespaceUri() const {
  if (mNode == nullptr || (mNode->type != XML_ELEMENT_NODE && mNode->type != XML_ATTRIBUTE_NODE) ||
      mNode->ns == nullptr)
    return {};
  return ToOurText(Utf8View(mNode->ns->href));
}

// A single text or CDATA child is read directly; mixed or nested content is gathered by
// xmlNodeGetContent, whose result has to be released with xmlFree. Nodes without children are
// empty if they are elements or attributes, while others, such as text nodes, hold their content
// themselves.
std::string XmlNode::Text() const {
  if (mNode == nullptr) return {};
  const xmlNode* only = mNode->children;
  if (only == nullptr) {
    if (mNode->type == XML_ELEMENT_NODE || mNode->type == XML_ATTRIBUTE_NODE) return {};
  } else if (only->next == nullptr &&
             (only->type == XML_TEXT_NODE || only->type == XML_CDATA_SECTION_NODE)) {
    // The usual case, read without a copy on libxml2's side.
    return ToOurText(Utf8View(only->content));
  }
  xmlChar* content = xmlNodeGetContent(mNode);
  std::string text = ToOurText(Utf8View(content));
  xmlFree(content);
  return text;
}

XmlNode XmlNode::Parent() const {
  return XmlNode(mNode ? mNode->parent : nullptr);
}

XmlNode XmlNode::FirstChildElement() const {
  if (mNode == nullptr || (mNode->type != XML_ELEMENT_NODE && mNode->type != XML_DOCUMENT_NODE))
    return XmlNode();
  return XmlNode(ElementFrom(mNode->children));
}

XmlNode XmlNode::NextSiblingElement() const {
  if (!IsElementNode(mNode)) return XmlNode();
  return XmlNode(ElementFrom(mNode->next));
}

XmlNode XmlNode::FirstAttribute() const {
  if (!IsElementNode(mNode)) return XmlNode();
  // libxml2 lays out an attribute with the same leading fields as a node, up to and including ns,
  // so the name, namespace, children and next can be read through the node pointer. The fields
  // after them differ and must not be.
  return XmlNode(reinterpret_cast<xmlNode*>(mNode->properties));
}

XmlNode XmlNode::NextAttribute() const {
  if (!IsAttribute()) return XmlNode();
  return XmlNode(mNode->next);
}

XmlNode XmlNode::Attribute(std::string_view qualifiedName) const {
  for (XmlNode a = FirstAttribute(); a; a = a.NextAttribute())
    if (a.NameIs(qualifiedName)) return a;
  return XmlNode();
}

// Walks in document order without recursion: first down to a child element, then to the next
// sibling, then to the next sibling of the closest ancestor that has one. In
// <a><b><c/></b><d/></a> with scope a, c leads up to b and on to d; from d the climb reaches a and
// ends with a null node. Reaching scope ends the loop before its own siblings are looked at.
XmlNode XmlNode::NextElementWithin(const XmlNode& scope) const {
  if (mNode == nullptr) return XmlNode();
  // Only element children are entered: entity references keep their content elsewhere.
  if (mNode->type == XML_ELEMENT_NODE || mNode->type == XML_DOCUMENT_NODE) {
    if (xmlNode* child = ElementFrom(mNode->children)) return XmlNode(child);
  }
  for (xmlNode* n = mNode; n != nullptr && n != scope.mNode; n = n->parent) {
    if (xmlNode* next = ElementFrom(n->next)) return XmlNode(next);
  }
  return XmlNode();
}

// --- documents ---------------------------------------------------------------------------------

XmlDocument::XmlDocument() {
  EnsureXmlLibrary();
  mDoc = xmlNewDoc(BAD_CAST "1.0");
  if (mDoc == nullptr) throw std::bad_alloc();
}

XmlDocument::~XmlDocument() {
  xmlFreeDoc(mDoc);
}

// The new object starts with an empty tree of its own, which is freed before doc takes its place.
// From then on the object owns doc, and the caller must not free it.
std::shared_ptr<XmlDocument> XmlDocument::Adopt(_xmlDoc* doc) {
  auto result = std::make_shared<XmlDocument>();
  xmlFreeDoc(result->mDoc);
  result->mDoc = doc;
  return result;
}

bool XmlDocument::Load(const std::string& fileName) {
  std::string bytes;
  if (!ReadXmlFile(fileName, bytes, mError)) return false;
  xmlDoc* doc = ParseXmlBytes(bytes, mError, fileName.c_str());
  if (doc == nullptr) return false;
  // The old tree goes only after the new one has been parsed, so a failed load changes nothing but
  // mError. After a successful load, nodes taken from the old tree are invalid.
  xmlFreeDoc(mDoc);
  mDoc = doc;
  return true;
}

bool XmlDocument::LoadXml(std::string_view bytes) {
  xmlDoc* doc = ParseXmlBytes(bytes, mError);
  if (doc == nullptr) return false;
  xmlFreeDoc(mDoc);
  mDoc = doc;
  return true;
}

XmlNode XmlDocument::DocumentNode() const {
  // A document also begins with the common node fields, so it can serve as a node whose type is
  // XML_DOCUMENT_NODE.
  return XmlNode(reinterpret_cast<xmlNode*>(mDoc));
}

XmlNode XmlDocument::Root() const {
  return XmlNode(xmlDocGetRootElement(mDoc));
}

HRESULT XmlDocument::AddElement(const XmlNode& parent, std::string_view qualifiedName,
                                std::string_view namespaceUri, XmlNode& element) {
  // Cleared first, so a failed call does not leave the caller with an old node.
  element = XmlNode();
  xmlNode* p = parent.Raw();
  if (p == nullptr || p->doc != mDoc ||
      (p->type != XML_ELEMENT_NODE && p->type != XML_DOCUMENT_NODE))
    return kHrInvalidArg;
  // A document can have one root element only.
  if (p->type == XML_DOCUMENT_NODE && xmlDocGetRootElement(mDoc) != nullptr) return kHrFail;
  std::string prefix, local;
  SplitName(ToXmlText(qualifiedName), prefix, local);
  const std::string uri = ToXmlText(namespaceUri);
  if (local.empty() || (!prefix.empty() && uri.empty())) return kHrInvalidArg;
  XmlErrorCapture quiet(nullptr);
  xmlNode* node = xmlNewDocNode(mDoc, nullptr, X(local), nullptr);
  if (node == nullptr) return kHrOutOfMemory;
  // The element is attached before its namespace is bound, because the search for a declaration in
  // scope climbs through its parents. Until it is attached it has no owner and must be freed here;
  // afterwards it belongs to the tree.
  if (xmlAddChild(p, node) == nullptr) {
    xmlFreeNode(node);
    return kHrOutOfMemory;
  }
  if (!uri.empty()) {
    xmlNs* ns = BindNamespace(mDoc, node, prefix, uri);
    if (ns == nullptr) return kHrOutOfMemory;
    xmlSetNs(node, ns);
  }
  element = XmlNode(node);
  return 0;
}

HRESULT XmlDocument::AppendText(const XmlNode& node, std::string_view text) {
  xmlNode* n = node.Raw();
  if (!IsElementNode(n) || n->doc != mDoc) return kHrInvalidArg;
  if (text.empty()) return 0;
  const std::string utf8 = ToXmlText(text);
  XmlErrorCapture quiet(nullptr);
  // The text is stored as given, so '<' and '&' need no escaping by the caller; that happens when
  // the document is written out.
  xmlNode* textNode = xmlNewDocTextLen(mDoc, X(utf8), static_cast<int>(utf8.size()));
  if (textNode == nullptr) return kHrOutOfMemory;
  // xmlAddChild may merge the text into a neighbouring text node and free textNode, so textNode
  // must not be touched after success.
  if (xmlAddChild(n, textNode) == nullptr) {
    xmlFreeNode(textNode);
    return kHrOutOfMemory;
  }
  return 0;
}

HRESULT XmlDocument::SetAttribute(const XmlNode& element, std::string_view qualifiedName,
                                  std::string_view namespaceUri, std::string_view value) {
  xmlNode* e = element.Raw();
  if (!IsElementNode(e) || e->doc != mDoc) return kHrInvalidArg;
  std::string prefix, local;
  SplitName(ToXmlText(qualifiedName), prefix, local);
  const std::string text = ToXmlText(value);
  XmlErrorCapture quiet(nullptr);
  // "xmlns" has no colon and arrives as a local name, while "xmlns:p" arrives with the prefix
  // "xmlns" and the local name "p". Both are namespace declarations, which libxml2 keeps in nsDef,
  // apart from the attributes.
  if (prefix.empty() ? local == "xmlns" : prefix == "xmlns") {
    const std::string declared = prefix.empty() ? std::string() : local;
    const xmlChar* p = declared.empty() ? nullptr : X(declared);
    for (xmlNs* ns = e->nsDef; ns != nullptr; ns = ns->next) {
      if (xmlStrEqual(ns->prefix, p)) {
        // The copy is made before the old URI is freed, so running out of memory leaves the
        // declaration intact. Changing it in place means that the nodes already using this
        // declaration take on the new URI.
        xmlChar* href = xmlStrdup(X(text));
        if (href == nullptr) return kHrOutOfMemory;
        xmlFree(const_cast<xmlChar*>(ns->href));
        ns->href = href;
        return 0;
      }
    }
    xmlNs* ns = xmlNewNs(e, X(text), p);
    if (ns == nullptr) return kHrOutOfMemory;
    if (p == nullptr && e->ns == nullptr) xmlSetNs(e, ns);
    return 0;
  }
  if (local.empty()) return kHrInvalidArg;
  if (prefix.empty()) return xmlSetProp(e, X(local), X(text)) ? 0 : kHrOutOfMemory;
  const std::string uri = ToXmlText(namespaceUri);
  if (uri.empty()) return kHrInvalidArg;
  xmlNs* ns = BindNamespace(mDoc, e, prefix, uri);
  // Null here usually means that the element itself already binds this prefix to a different URI.
  if (ns == nullptr) return kHrInvalidArg;
  return xmlSetNsProp(e, ns, X(local), X(text)) ? 0 : kHrOutOfMemory;
}

std::string XmlDocument::ToXml() const {
  XmlErrorCapture quiet(nullptr);
  xmlChar* text = nullptr;
  int size = 0;
  xmlDocDumpFormatMemoryEnc(mDoc, &text, &size, "UTF-8", 1);
  if (text == nullptr) throw std::bad_alloc();
  std::string out(reinterpret_cast<const char*>(text), static_cast<size_t>(size));
  xmlFree(text);
  return out;
}

bool XmlDocument::Save(const std::string& fileName) const {
  static std::atomic<uint32_t> serial{0};
  const std::string text = ToXml();
  // The process id and a counter keep concurrent saves apart: "a.xml" saved by process 41 first
  // goes to "a.xml.tmp41.0". Being in the same directory, it can be renamed without crossing file
  // systems.
  const std::string temporary =
      fileName + ".tmp" + std::to_string(getpid()) + "." + std::to_string(serial.fetch_add(1));
  // O_EXCL makes the call fail if the name already exists, so an existing file is not overwritten.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  size_t done = 0;
  bool ok = true;
  // write may take only part of the text, so the loop goes on from done. An interrupted call is
  // repeated, and a result of 0 counts as failure, which keeps the loop from spinning.
  while (ok && done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  // The data is flushed before the rename, so that the final name is not given to a file whose
  // content has yet to reach the disk.
  ok = ok && ::fsync(fd) == 0;
  // close stands first in the condition so that it runs even after an earlier failure; its own
  // error counts as well.
  ok = ::close(fd) == 0 && ok;
  ok = ok && std::rename(temporary.c_str(), fileName.c_str()) == 0;
  if (!ok) {
    // unlink may change errno, so the value from before it is put back for the caller.
    const int saved = errno;
    ::unlink(temporary.c_str());
    errno = saved;
  }
  return ok;
}

std::shared_ptr<XmlDocument> CreateXmlDocument(HRESULT* hr) {
  // This registers the built-in component, so it has to precede the lookup by name.
  EnsureXmlLibrary();
  HRESULT result = 0;
  std::shared_ptr<XmlDocument> doc;
  // Turns ComError and bad_alloc into result codes for callers that test an HRESULT; other
  // exceptions pass through. In both handled cases doc stays null.
  try {
    doc = CreateComponentAs<XmlDocument>(kXmlDocumentProgId);
  } catch (const ComError& e) {
    result = e.HResult();
  } catch (const std::bad_alloc&) {
    result = kHrOutOfMemory;
  }
  if (hr != nullptr) *hr = result;
  return doc;
}

}  // namespace Platform
