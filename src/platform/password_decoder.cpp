/*
 * Provides the built-in password decoder, which only converts the stored value to 8-bit text, and
 * reads the identifier that callers present from the current host settings.
 */
#include "platform/password_decoder.h"

#include <string.h>

#include <mutex>

#include "platform/codepage.h"
#include "platform/host_settings.h"

namespace Platform {

namespace {

class PassThroughDecoder : public PasswordDecoder {
 public:
  HRESULT Decode(std::string_view, std::string_view, const Variant& stored,
                 SecureText& usable) override {
    try {
      if (stored.IsNull() || stored.IsEmpty()) {
        usable.Wipe();
      } else if (stored.GetKind() == Variant::Kind::Bytes) {
        const auto& bytes = stored.ToBytes();
        usable.Assign(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
      } else {
        // Text leaves as Windows-1252, other kinds in their ToText form. This temporary also holds
        // the password, so its characters are overwritten after usable has taken them.
        std::string text = stored.GetKind() == Variant::Kind::Text ? Utf8ToCp1252(stored.TextView())
                                                                   : stored.ToText();
        usable.Assign(text);
        ::explicit_bzero(text.data(), text.size());
      }
      return 0;
    } catch (const ComError& e) {
      return e.HResult();
    }
  }
};

}  // namespace

void EnsureDefaultPasswordDecoder() {
  static std::once_flag once;
  // Concurrent first callers wait until the registration is done; later calls do nothing, and a
  // registration that throws is tried again by the next call.
  std::call_once(once, [] {
    RegisterBuiltinComponent(kPasswordDecoderProgId,
                             [] { return std::make_shared<PassThroughDecoder>(); });
  });
}

std::string PasswordDecoderIdentifier() {
  return CurrentHostSettings()->GetString("PasswordDecoder", "Identifier",
                                          "{00000000-0000-0000-0000-000000000000}");
}

}  // namespace Platform
