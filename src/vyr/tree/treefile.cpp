/*
 * Loads an object tree from a file that is either an XML document or .dat text, the latter
 * possibly wrapped in a framework header. LoadTreeFile tries XML first and turns to the .dat
 * reader only when no document loaded; LoadTreeFromFile goes straight to the .dat reader. An
 * XMLVYRTree element can itself carry .dat text or an object tree, and its namespace decides
 * which. Failures are mostly reported as a log line and a null result, but LoadTreeFromXmlNode and
 * LoadTreeFile can also throw.
 */
#include "vyr/tree/treefile.h"

#include <cctype>
#include <cstring>
#include <mutex>
#include <optional>
#include <sstream>

#include "platform/regular_file.h"
#include "tools/comstream.h"
#include "tools/syslog.h"
#include "tools/zrxmsg.h"
#include "vyr/tree/dat_parser.h"
#include "vyr/tree/domhelpers.h"
#include "vyr/tree/xmltree_format.h"
#include "vyr/tree/xmltree_reader.h"

namespace {

void LogNoTree(const ZRString& fileName, const std::string& reason) {
  WriteSystemLog(
      SLMessage::Local("Tree file \"%s\" gives no tree: %s", fileName.Data(), reason.c_str()), 100,
      "LoadTreeFile", 0, "", "");
}

// Only the file's own name counts: a directory named "x.fwn" makes no framework file.
bool IsFrameworkName(const ZRString& fileName) {
  std::string_view name = fileName.View();
  size_t slash = name.rfind('/');
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  if (name.size() < 4) return false;
  std::string extension(name.substr(name.size() - 4));
  // The cast to unsigned char matters: std::tolower is undefined for negative values other than
  // EOF.
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension == ".fwn";
}

// A framework file's parse messages go to the module's standard output, whole.
void ForwardDiagnostics(const std::string& text) {
  if (text.empty()) return;
  // Allocated once and never deleted, so it can still be locked while static objects are being
  // destroyed at exit.
  static std::mutex* const kLock = new std::mutex;
  std::lock_guard<std::mutex> hold(*kLock);
  DiagnosticOut().write(text.data(), static_cast<std::streamsize>(text.size()));
  DiagnosticOut().flush();
}

}  // namespace

// The layout is the magic, more header up to a NUL, a four-byte little-endian end offset, then the
// text. The offset counts from the start of the file: with the NUL at 20, the offset fills bytes
// 21 to 24 and the text starts at 25, so an end of 125 gives 100 bytes. Anything after the end is
// ignored. The resulting text is a view into file and is left untouched on failure.
bool FrameworkText(std::string_view file, std::string_view& text, std::string& reason) {
  if (file.substr(0, kFrameworkMagic.size()) != kFrameworkMagic) {
    reason = "the framework header is missing";
    return false;
  }
  size_t end = file.find('\0', kFrameworkMagic.size());
  if (end == std::string_view::npos || file.size() - end - 1 < 4) {
    reason = "the framework header is cut short";
    return false;
  }
  const auto* p = reinterpret_cast<const unsigned char*>(file.data() + end + 1);
  // The top byte is widened before the shift, so a value of 0x80 or more does not run into the
  // sign bit of an int.
  uint64_t textEnd = p[0] | p[1] << 8 | p[2] << 16 | uint64_t{p[3]} << 24;
  size_t textStart = end + 5;
  // An end equal to textStart passes and gives an empty text.
  if (textEnd < textStart || textEnd > file.size()) {
    reason = "the framework text ends at " + std::to_string(textEnd) + ", outside " +
             std::to_string(textStart) + " to " + std::to_string(file.size());
    return false;
  }
  text = file.substr(textStart, textEnd - textStart);
  return true;
}

// Null means that the namespace is neither of the two known ones; text that does not parse throws
// instead.
std::unique_ptr<ObjList> LoadTreeFromXmlNode(const Platform::XmlNode& element) {
  std::string ns = element.NamespaceUri();
  if (ns == XmlTree::kDatTextNamespace) {
    std::ostringstream diagnostics;
    try {
      return ParseDatTree(element.Text(), diagnostics);
    } catch (const BadDataFile&) {
      WriteSystemLog(SLMessage::Local("The .dat text of an XML tree does not parse:%s",
                                      diagnostics.str().c_str()),
                     100, "LoadTreeFromXmlNode", 0, "", "");
      // Logged here because the diagnostics end with this block, then passed on so that the caller
      // can tell bad text from an unknown namespace.
      throw;
    }
  }
  if (ns == XmlTree::kObjectsNamespace) {
    auto tree = std::make_unique<ObjList>();
    ReadXmlTree(element, *tree);
    return tree;
  }
  return nullptr;
}

namespace {

// xmlReason: why the file did not load as an XML document, added to the log line when its bytes
// were read but hold no tree either, so that the line says what both readers found.
std::unique_ptr<ObjList> LoadDatTreeFile(const ZRString& fileName, const std::string& xmlReason) {
  // Built outside the try block so that the handlers below can add it to their log lines.
  const std::string asXml = xmlReason.empty() ? "" : "; as an XML document: " + xmlReason;
  try {
    // The name comes from configuration: a FIFO or a device there must not block the load.
    std::string reason;
    bool missing = false;
    const std::optional<std::string> file = Platform::ReadRegularFile(
        fileName.Str(), Platform::kMaxConfiguredFileBytes, reason, &missing);
    if (!file) {
      LogNoTree(fileName, (missing ? "it cannot be opened: " : "it cannot be read: ") + reason);
      return nullptr;
    }
    const std::string& bytes = *file;
    // Only a view: the bytes belong to file, which must stay alive until parsing is done.
    std::string_view text = bytes;
    bool framework = IsFrameworkName(fileName);
    if (framework && !FrameworkText(bytes, text, reason)) {
      LogNoTree(fileName, reason + asXml);
      return nullptr;
    }
    std::ostringstream diagnostics;
    std::unique_ptr<ObjList> tree;
    // Caught in an inner block so that a framework file's diagnostics are forwarded after a failed
    // parse as well as after a good one.
    try {
      tree = ParseDatTree(text, diagnostics);
    } catch (const BadDataFile&) {
      reason = "its .dat text does not parse:" + diagnostics.str();
    }
    if (framework) ForwardDiagnostics(diagnostics.str());
    if (!tree) LogNoTree(fileName, reason + asXml);
    return tree;
  } catch (const ZRXmsg& e) {
    LogNoTree(fileName, e.Message().Str() + asXml);
  } catch (const std::exception& e) {
    LogNoTree(fileName, e.what() + asXml);
  } catch (...) {
    LogNoTree(fileName, "its .dat text holds a value that cannot be read" + asXml);
  }
  return nullptr;
}

}  // namespace

std::unique_ptr<ObjList> LoadTreeFromFile(const ZRString& fileName) {
  return LoadDatTreeFile(fileName, "");
}

std::unique_ptr<ObjList> LoadTreeFile(const ZRString& fileName) {
  ZRString reason;
  bool loaded = false;
  std::unique_ptr<ObjList> tree;
  Platform::XmlParseError xmlError;
  try {
    ZRLDOMHelpers::Document doc = ZRLDOMHelpers::LoadDocument(fileName, &xmlError);
    if (doc) {
      // Set before the element is looked for: a file that is a readable XML document but holds no
      // tree is not tried again as .dat text.
      loaded = true;
      ZRLDOMHelpers::Node element =
          ZRLDOMHelpers::SelectSingleNode(doc->DocumentNode(), ".//XMLVYRTree");
      if (!element) {
        LogNoTree(fileName, "the XML document has no XMLVYRTree element");
      } else {
        tree = LoadTreeFromXmlNode(element);
        if (!tree)
          LogNoTree(fileName,
                    "its XMLVYRTree element has the namespace \"" + element.NamespaceUri() + "\"");
      }
    }
  } catch (const ZRXmsg& e) {
    // Kept and not thrown at once, because the .dat reader may still succeed if the document
    // itself failed to load.
    reason = e.Message();
  } catch (...) {
    LogNoTree(fileName, "reading its XML document failed");
  }
  if (tree) return tree;
  if (!loaded) {
    tree = LoadDatTreeFile(fileName, Platform::XmlParseErrorText(xmlError));
    if (tree) return tree;
  }
  // Reached only when no tree was found. A new ZRXmsg carries just the message, so callers cannot
  // catch this error by a derived type; an empty message ends in null instead.
  if (!reason.IsEmpty()) throw ZRXmsg(reason);
  return nullptr;
}
