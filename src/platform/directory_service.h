// The host's directory component: where the host keeps its data and its stylesheets.
#pragma once

#include <cstdint>
#include <string>

#include "platform/com_error.h"
#include "platform/components.h"

namespace Platform {

inline constexpr const char* kDirectoryServiceProgId = "ZRLDirectories.Directories";

class DirectoryService : public Component {
 public:
  virtual HRESULT GetBaseDirectory(std::u16string& directory) = 0;
  // which is 0 for the stylesheet directory.
  virtual HRESULT GetStyleSheetDirectory(int32_t which, std::u16string& directory) = 0;
  // The first or the second directory in which the translators' tree and map files lie.
  virtual HRESULT GetTranslatorDirectory(bool first, std::u16string& directory) {
    (void)first;
    directory.clear();
    return kHrNotImpl;
  }
};

// Registers the built-in default once: [Directories] Base, StyleSheets, Translators and
// Translators2 of the host settings (Windows-1252 text), an empty text when absent.
void EnsureDefaultDirectoryService();

}  // namespace Platform
