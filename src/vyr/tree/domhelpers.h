// The thin layer through which the system builds, reads, loads and saves XML documents: the
// tree files, the recorders' caches. Failing document calls become ZRLDOMHelpers::Exception
// naming the call; texts are the system's 8-bit strings.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/com_error.h"
#include "platform/xml_dom.h"
#include "tools/zrstring.h"
#include "tools/zrxmsg.h"

namespace ZRLDOMHelpers {

using Document = std::shared_ptr<Platform::XmlDocument>;
using Node = Platform::XmlNode;

class Exception : public ZRXmsg {
 public:
  Exception(Platform::HRESULT hr, const char* call, const char* file, int32_t line);

  const ZRString& Call() const { return mCall; }
  const ZRString& File() const { return mFile; }
  int32_t Line() const { return mLine; }
  Platform::HRESULT HResult() const { return mHr; }

 private:
  ZRString mCall;
  ZRString mFile;
  int32_t mLine;
  Platform::HRESULT mHr;
};

// "<call> failed, HRESULT is 0x<hex> file: <file> line: <decimal>".
ZRString FormatFailure(Platform::HRESULT hr, const char* call, const char* file, int32_t line);
// Throws Exception for a negative HRESULT.
void CheckHresult(Platform::HRESULT hr, const char* file, int32_t line, const char* call);

// The ProgID of the document component.
const char* get_current_DOM();
// A new, empty document; null when none can be created.
Document CreateDocument();

// Building. Names may carry a prefix, bound to namespaceUri.
Node AddElement(const Node& parent, Platform::XmlDocument& doc, const char* tagName,
                const char* namespaceUri);
void AppendText(const Node& node, Platform::XmlDocument& doc, const ZRString& value);
Node AddElementWithValue(const Node& parent, Platform::XmlDocument& doc, const char* tagName,
                         const char* namespaceUri, const ZRString& value);
Node AddElementWithValue(const Node& parent, Platform::XmlDocument& doc, const char* tagName,
                         const char* namespaceUri, int32_t value);
void SetAttribute(Platform::XmlDocument& doc, const Node& element, const char* name,
                  const char* namespaceUri, const ZRString& value);
void SetAttribute(Platform::XmlDocument& doc, const Node& element, const char* name,
                  const char* namespaceUri, int32_t value);
// Doubles are written in the C locale, with the shortest text that reads back as the same value.
void SetAttribute(Platform::XmlDocument& doc, const Node& element, const char* name,
                  const char* namespaceUri, double value);

// Reading. LoadDocument gives null when the file cannot be read or parsed, with the parser's
// message, line and column in reason when given.
Document LoadDocument(const ZRString& fileName, Platform::XmlParseError* reason = nullptr);
// Patterns: "name" (child elements), ".//name" (descendants of node), "//name" (descendants of
// the document), "*" for any element, and alternatives joined by " | "; names as written.
Node SelectSingleNode(const Node& node, const char* pattern);

ZRString GetNodeText(const Node& node);
std::unique_ptr<ZRString> GetNodeTextOptional(const Node& node);  // null for an empty text
int32_t GetNodeTextInt(const Node& node);
uint32_t GetNodeTextUInt(const Node& node);
double GetNodeTextDouble(const Node& node);

// The number conversions of the getters, on a text. Int and UInt read as the C library's
// strtol and strtoul in base 0 do with a 32-bit long: white space, sign, then "0x" hexadecimal,
// leading 0 octal or decimal, up to the first other character; no digits give 0; Int clamps to
// the signed range, UInt negates in unsigned arithmetic and gives 4294967295 when the number
// does not fit. Decimal is the same in base 10 only. Double reads the C locale's form (a comma
// is taken as the decimal separator too); text that is no number gives 0.
int32_t TextToInt(std::string_view text);
uint32_t TextToUInt(std::string_view text);
uint32_t DecimalTextToUInt(std::string_view text);
double TextToDouble(std::string_view text);
// The shortest C-locale text that reads back as the same double.
ZRString DoubleToText(double value);

// Register value texts in XML: backslash, and every byte below 0x20 or above 0x7F, escaped
// (\\ \n \r \t \xhh); UnescapeText reverses it and also reads \s as a blank.
void EscapeText(ZRString& text);
void UnescapeText(ZRString& text);

// The document passed through the host's pretty-printing stylesheet, or the same document
// when the stylesheet is missing or does not apply. hr: the last step's result.
Document PrettyPrint(const Document& doc, Platform::HRESULT* hr = nullptr);
Document PrettyPrintWith(const Document& doc, const ZRString& stylesheetFile,
                         Platform::HRESULT* hr = nullptr);

// Writes the document to fileName through a temporary file and a rename; false on failure.
bool SaveDocument(const Platform::XmlDocument& doc, const ZRString& fileName);

}  // namespace ZRLDOMHelpers
