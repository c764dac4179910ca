/*
 * Builds, searches, loads, saves and pretty-prints XML documents through the platform's document
 * classes, and converts node texts to and from numbers and escaped strings. Failures in the
 * building functions pass through Check to CheckHresult, which throws an Exception with the call,
 * file and line. The integer readers share ParseNumber and differ in how they treat its sign and
 * overflow flags. Selection splits a pattern into steps, then tests elements against them in one
 * walk. No state is kept between calls.
 */
#include "vyr/tree/domhelpers.h"

#include <charconv>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/xml_transform.h"
#include "tools/directories.h"
#include "tools/paths.h"
#include "tools/strtol32.h"

namespace ZRLDOMHelpers {
namespace {

constexpr const char* kHelpersFile = "domhelpers.cpp";

using Platform::HRESULT;

// The number as strtoul reads it with base (0: from the prefix); the magnitude saturates.
struct ParsedNumber {
  uint64_t magnitude = 0;
  bool negative = false;
  bool overflow = false;  // beyond 32 bits
};

// Keeps sign and overflow apart from the magnitude, so that signed and unsigned callers can settle
// them differently. Text without digits leaves the magnitude at 0.
ParsedNumber ParseNumber(std::string_view s, int base) {
  ParsedNumber n;
  size_t i = 0;
  while (i < s.size() && IsCSpace(s[i])) ++i;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) n.negative = s[i++] == '-';
  if (base == 0) {
    base = 10;
    if (i < s.size() && s[i] == '0') {
      base = 8;
      // The prefix counts only when a hexadecimal digit follows: "0x1F" gives 31, while "0x" alone
      // stays in base 8, reads the 0 and stops at the x. "010" is octal and gives 8.
      if (i + 2 < s.size() && (s[i + 1] == 'x' || s[i + 1] == 'X') && DigitValue(s[i + 2]) < 16) {
        base = 16;
        i += 2;
      }
    }
  }
  for (; i < s.size(); ++i) {
    const int d = DigitValue(s[i]);
    if (d >= base) break;
    n.magnitude = n.magnitude * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    if (n.magnitude > 0xFFFFFFFFull) {
      n.overflow = true;
      n.magnitude = 0x100000000ull;  // keeps the product from wrapping
    }
  }
  return n;
}

// Overflow wins over the sign, so "-4294967296" gives 4294967295. Otherwise a minus wraps modulo
// 2^32: "-1" gives 4294967295 and "-4294967295" gives 1.
uint32_t AsUnsigned(const ParsedNumber& n) {
  if (n.overflow) return 0xFFFFFFFFu;
  const auto v = static_cast<uint32_t>(n.magnitude);
  return n.negative ? 0u - v : v;
}

ZRString FromStd(const std::string& s) {
  return ZRString(std::string_view(s));
}

void Check(HRESULT hr, int32_t line, const char* call) {
  CheckHresult(hr, kHelpersFile, line, call);
}

constexpr const char* kCreateElement =
    "pDoc->createNode(CComVariant(MSXML::NODE_ELEMENT), tag_name, namespace_uri, &pNodeTmp)";
constexpr const char* kAppendElement = "pNodeContext->appendChild(pNodeTmp, &pNewChild)";
constexpr const char* kCreateAttribute =
    "pDoc->createNode(CComVariant(MSXML::NODE_ATTRIBUTE), name, namespace_uri, &pAttribute)";
constexpr const char* kAttributeMap = "pNodeContext->get_attributes(&pCurrentAttributes)";

// A single platform call does the work, so its result decides which step the exception names: an
// invalid argument is put down to the attribute map, another failure to the creation.
void SetAttributeText(Platform::XmlDocument& doc, const Node& element, const char* name,
                      const char* namespaceUri, std::string_view value) {
  const HRESULT hr = doc.SetAttribute(element, name, namespaceUri ? namespaceUri : "", value);
  if (hr == Platform::kHrInvalidArg) Check(hr, 153, kAttributeMap);
  Check(hr, 144, kCreateAttribute);
}

// One alternative of a selection pattern.
struct Step {
  enum Axis { Children, Descendants, Document } axis;
  std::string name;  // "*" for any element
};

// Splits at the bars, trims each part and takes the axis from its prefix: "a | .//b" gives
// Children a and Descendants b. Parts without a name are dropped, so the result can be empty.
std::vector<Step> ParsePattern(std::string_view pattern) {
  std::vector<Step> steps;
  while (true) {
    const size_t bar = pattern.find('|');
    std::string_view part = pattern.substr(0, bar);
    while (!part.empty() && IsCSpace(part.front())) part.remove_prefix(1);
    while (!part.empty() && IsCSpace(part.back())) part.remove_suffix(1);
    Step step{Step::Children, {}};
    if (part.substr(0, 3) == ".//") {
      step.axis = Step::Descendants;
      part.remove_prefix(3);
    } else if (part.substr(0, 2) == "//") {
      step.axis = Step::Document;
      part.remove_prefix(2);
    }
    step.name = std::string(part);
    if (!step.name.empty()) steps.push_back(step);
    if (bar == std::string_view::npos) break;
    pattern.remove_prefix(bar + 1);
  }
  return steps;
}

bool Inside(const Node& n, const Node& ancestor) {
  for (Node p = n.Parent(); p; p = p.Parent())
    if (p == ancestor) return true;
  return false;
}

// The walk in SelectSingleNode can offer elements outside a step's own scope, so the position
// relative to context is checked as well as the name.
bool Matches(const Step& step, const Node& candidate, const Node& context) {
  if (step.name != "*" && !candidate.NameIs(step.name)) return false;
  switch (step.axis) {
    case Step::Children:
      return candidate.Parent() == context;
    case Step::Descendants:
      return Inside(candidate, context);
    case Step::Document:
      return true;
  }
  return false;
}

}  // namespace

// The base class gets the formatted message; the parts are kept too, so that a handler can read
// them without parsing it.
Exception::Exception(HRESULT hr, const char* call, const char* file, int32_t line)
    : ZRXmsg(FormatFailure(hr, call, file, line)), mCall(call), mFile(file), mLine(line), mHr(hr) {}

// The cast to unsigned prints a negative code as eight hexadecimal digits: -2147467259 becomes
// 0x80004005. With prefix and final zero that takes 11 of the 16 characters.
ZRString FormatFailure(HRESULT hr, const char* call, const char* file, int32_t line) {
  char number[16];
  std::snprintf(number, sizeof number, "0x%08X", static_cast<uint32_t>(hr));
  return ZRString(call) + " failed, HRESULT is " + number + " file: " + file +
         " line: " + FromStd(std::to_string(line));
}

void CheckHresult(HRESULT hr, const char* file, int32_t line, const char* call) {
  if (Platform::Failed(hr)) throw Exception(hr, call, file, line);
}

const char* get_current_DOM() {
  return Platform::kXmlDocumentProgId;
}

Document CreateDocument() {
  return Platform::CreateXmlDocument();
}

// Out of memory is reported as a failed creation, another failure as a failed append. On success
// neither check throws.
Node AddElement(const Node& parent, Platform::XmlDocument& doc, const char* tagName,
                const char* namespaceUri) {
  Node element;
  const HRESULT hr = doc.AddElement(parent, tagName, namespaceUri ? namespaceUri : "", element);
  if (hr == Platform::kHrOutOfMemory) Check(hr, 118, kCreateElement);
  Check(hr, 119, kAppendElement);
  return element;
}

void AppendText(const Node& node, Platform::XmlDocument& doc, const ZRString& value) {
  const HRESULT hr = doc.AppendText(node, value.View());
  // Only a text node that cannot be made is an error; a node that takes no text is ignored.
  if (hr == Platform::kHrOutOfMemory)
    Check(hr, 92, "pDoc->createTextNode(value.bstrVal, &pText_tmp)");
}

Node AddElementWithValue(const Node& parent, Platform::XmlDocument& doc, const char* tagName,
                         const char* namespaceUri, const ZRString& value) {
  Node element = AddElement(parent, doc, tagName, namespaceUri);
  if (element) AppendText(element, doc, value);
  return element;
}

Node AddElementWithValue(const Node& parent, Platform::XmlDocument& doc, const char* tagName,
                         const char* namespaceUri, int32_t value) {
  return AddElementWithValue(parent, doc, tagName, namespaceUri, FromStd(std::to_string(value)));
}

void SetAttribute(Platform::XmlDocument& doc, const Node& element, const char* name,
                  const char* namespaceUri, const ZRString& value) {
  SetAttributeText(doc, element, name, namespaceUri, value.View());
}

void SetAttribute(Platform::XmlDocument& doc, const Node& element, const char* name,
                  const char* namespaceUri, int32_t value) {
  SetAttributeText(doc, element, name, namespaceUri, std::to_string(value));
}

void SetAttribute(Platform::XmlDocument& doc, const Node& element, const char* name,
                  const char* namespaceUri, double value) {
  SetAttributeText(doc, element, name, namespaceUri, DoubleToText(value).View());
}

Document LoadDocument(const ZRString& fileName, Platform::XmlParseError* reason) {
  Platform::XmlParseError local;
  Platform::XmlParseError& error = reason ? *reason : local;
  // Clears what an earlier load left in the caller's structure, so a success shows no old message.
  error = Platform::XmlParseError{};
  Document doc = CreateDocument();
  if (!doc) {
    error.message = "no XML document component";
    return nullptr;
  }
  if (!doc->Load(fileName.Str())) {
    error = doc->LastError();
    return nullptr;
  }
  return doc;
}

// Returns the first match in document order, whichever alternative it fits: with children a and
// then b, the pattern "b | a" gives a. A null node or a pattern without names gives a null node.
Node SelectSingleNode(const Node& node, const char* pattern) {
  if (!node || pattern == nullptr) return Node();
  const std::vector<Step> steps = ParsePattern(pattern);
  if (steps.empty()) return Node();
  // Walk the widest scope that any alternative needs, in document order.
  Node scope = node;
  bool deep = false;
  for (const Step& s : steps) {
    // One deep alternative makes the whole walk deep; Matches then still holds plain names to the
    // direct children of node.
    deep = deep || s.axis != Step::Children;
    // Only the scope climbs to the topmost ancestor; node stays as it is, because the other
    // alternatives are judged against it.
    if (s.axis == Step::Document)
      while (scope.Parent()) scope = scope.Parent();
  }
  Node candidate = deep ? scope.NextElementWithin(scope) : node.FirstChildElement();
  for (; candidate;
       candidate = deep ? candidate.NextElementWithin(scope) : candidate.NextSiblingElement()) {
    for (const Step& s : steps)
      if (Matches(s, candidate, node)) return candidate;
  }
  return Node();
}

ZRString GetNodeText(const Node& node) {
  return FromStd(node.Text());
}

std::unique_ptr<ZRString> GetNodeTextOptional(const Node& node) {
  const std::string text = node.Text();
  if (text.empty()) return nullptr;
  return std::make_unique<ZRString>(std::string_view(text));
}

int32_t GetNodeTextInt(const Node& node) {
  return TextToInt(node.Text());
}

uint32_t GetNodeTextUInt(const Node& node) {
  return TextToUInt(node.Text());
}

double GetNodeTextDouble(const Node& node) {
  return TextToDouble(node.Text());
}

int32_t TextToInt(std::string_view text) {
  const ParsedNumber n = ParseNumber(text, 0);
  if (n.negative) {
    // The negative side reaches one further, so a magnitude of 0x80000000 passes and gives
    // INT32_MIN exactly. Negating in 64 bits keeps that case from overflowing.
    if (n.overflow || n.magnitude > 0x80000000ull) return INT32_MIN;
    return static_cast<int32_t>(-static_cast<int64_t>(n.magnitude));
  }
  if (n.overflow || n.magnitude > 0x7FFFFFFFull) return INT32_MAX;
  return static_cast<int32_t>(n.magnitude);
}

uint32_t TextToUInt(std::string_view text) {
  return AsUnsigned(ParseNumber(text, 0));
}

// A leading 0 has no special meaning here: "010" gives 10, where TextToUInt gives 8, and "0x10"
// stops at the x and gives 0.
uint32_t DecimalTextToUInt(std::string_view text) {
  return AsUnsigned(ParseNumber(text, 10));
}

// Unlike the integer readers, this needs the whole trimmed text to be a number, so "12abc" gives
// 0. A value out of range gives 0 too.
double TextToDouble(std::string_view text) {
  while (!text.empty() && IsCSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsCSpace(text.back())) text.remove_suffix(1);
  std::string s(text);
  if (!s.empty() && s[0] == '+') s.erase(0, 1);
  // A comma is replaced only when there is no point: "1,5" gives 1.5, while "1.234,5" keeps its
  // comma, fails the end check and gives 0.
  if (s.find('.') == std::string::npos) {
    const size_t comma = s.find(',');
    if (comma != std::string::npos) s[comma] = '.';
  }
  double value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return 0;
  return value;
}

// The length comes from the returned end pointer, as to_chars writes no final zero. The shortest
// form of a double takes at most 24 characters, so 32 suffice.
ZRString DoubleToText(double value) {
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return ZRString(std::string_view(text, static_cast<size_t>(result.ptr - text)));
}

void EscapeText(ZRString& text) {
  static constexpr char kHex[] = "0123456789abcdef";
  const std::string_view in = text.View();
  size_t i = 0;
  while (i < in.size()) {
    // A plain char may be signed, and a byte above 0x7F would then be negative and pass for one
    // below 0x20.
    const auto b = static_cast<unsigned char>(in[i]);
    if (b == '\\' || b < 0x20 || b > 0x7F) break;
    ++i;
  }
  if (i == in.size()) return;
  std::string out(in.substr(0, i));
  out.reserve(in.size() * 2);
  for (; i < in.size(); ++i) {
    const auto b = static_cast<unsigned char>(in[i]);
    if (b == '\\') {
      out += "\\\\";
    } else if (b == '\n') {
      out += "\\n";
    } else if (b == '\r') {
      out += "\\r";
    } else if (b == '\t') {
      out += "\\t";
    } else if (b < 0x20 || b > 0x7F) {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    } else {
      out += static_cast<char>(b);
    }
  }
  text = FromStd(out);
}

// One pass from the left consumes each escape whole, so an escaped backslash followed by n gives a
// backslash and an n, not a line break.
void UnescapeText(ZRString& text) {
  const std::string_view in = text.View();
  if (in.find('\\') == std::string_view::npos) return;
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '\\') {
      out += in[i];
      continue;
    }
    if (i + 1 == in.size()) {  // a backslash that ends the text stays
      out += '\\';
      break;
    }
    const char c = in[++i];
    switch (c) {
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 's':
        out += ' ';
        break;
      case 'x':
        // Both digits must be there: \x41 gives A, while \x4 at the end of the text gives x4.
        if (i + 2 < in.size() && DigitValue(in[i + 1]) < 16 && DigitValue(in[i + 2]) < 16) {
          out += static_cast<char>(DigitValue(in[i + 1]) * 16 + DigitValue(in[i + 2]));
          i += 2;
        } else {
          out += 'x';  // a short escape reads as the letter, as other escapes do
        }
        break;
      // Another escape just loses its backslash, which is also how a doubled backslash becomes a
      // single one.
      default:
        out += c;
    }
  }
  text = FromStd(out);
}

// Only the directory lookup is guarded; an exception from PrettyPrintWith still reaches the
// caller.
Document PrettyPrint(const Document& doc, HRESULT* hr) {
  ZRString directory;
  try {
    directory = VelmoraDirectories::GetStyleSheetDirectory();
  } catch (const ZRXmsg&) {
    // No stylesheet directory: the document stays as it is built.
  }
  const ZRString stylesheet =
      directory.IsEmpty() ? ZRString() : JoinPath(directory, "diagram_pretty_formatting.xsl");
  return PrettyPrintWith(doc, stylesheet, hr);
}

Document PrettyPrintWith(const Document& doc, const ZRString& stylesheetFile, HRESULT* hr) {
  HRESULT created = 0;
  // Probes for the document component and throws when none can be made, even if doc is null. A
  // null document with a success code is raised as kHrFail, since CheckHresult would let the
  // success code pass.
  if (!Platform::CreateXmlDocument(&created))
    CheckHresult(Platform::Failed(created) ? created : Platform::kHrFail, kHelpersFile, 354,
                 "pxsl.CoCreateInstance(get_current_DOM())");
  // Stays the reported result when doc is null, as no transformation runs then.
  HRESULT result = Platform::kHrFail;
  Document out = doc ? Platform::TransformXml(*doc, stylesheetFile.Str(), result) : nullptr;
  if (hr != nullptr) *hr = result;
  // The fallback is the caller's own shared document, not a copy, so later changes to the result
  // show in doc.
  return out ? out : doc;
}

bool SaveDocument(const Platform::XmlDocument& doc, const ZRString& fileName) {
  return doc.Save(fileName.Str());
}

}  // namespace ZRLDOMHelpers
