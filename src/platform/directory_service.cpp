/*
 * Answers the host's directories from the [Directories] section, registered once as the built-in
 * component; each look-up reads the settings current at that moment, and a missing key gives
 * success with an empty text.
 */
#include "platform/directory_service.h"

#include <mutex>

#include "platform/codepage.h"
#include "platform/host_settings.h"

namespace Platform {

namespace {

class HostDirectories : public DirectoryService {
 public:
  HRESULT GetBaseDirectory(std::u16string& directory) override {
    directory = Cp1252ToUtf16(CurrentHostSettings()->GetString("Directories", "Base", ""));
    return 0;
  }
  HRESULT GetStyleSheetDirectory(int32_t which, std::u16string& directory) override {
    // Any other number fails before directory is touched, so the caller's text stays as it was.
    if (which != 0) return kHrInvalidArg;
    directory = Cp1252ToUtf16(CurrentHostSettings()->GetString("Directories", "StyleSheets", ""));
    return 0;
  }
  HRESULT GetTranslatorDirectory(bool first, std::u16string& directory) override {
    directory = Cp1252ToUtf16(CurrentHostSettings()->GetString(
        "Directories", first ? "Translators" : "Translators2", ""));
    return 0;
  }
};

}  // namespace

void EnsureDefaultDirectoryService() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterBuiltinComponent(kDirectoryServiceProgId,
                             [] { return std::make_shared<HostDirectories>(); });
  });
}

}  // namespace Platform
