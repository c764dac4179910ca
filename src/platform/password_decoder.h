// The host's password-decoding component: turns a device password as the configuration
// database stores it into the usable one. Texts are the system's 8-bit (Windows-1252) texts;
// the usable password only ever lives in a SecureText.
#pragma once

#include <string>
#include <string_view>

#include "platform/com_error.h"
#include "platform/components.h"
#include "platform/secure_text.h"
#include "platform/variant.h"

namespace Platform {

inline constexpr const char* kPasswordDecoderProgId = "ZRLSecurity.PasswordDecoder";

class PasswordDecoder : public Component {
 public:
  // identifier: the caller's identifier text, passed unchanged; stored: the column as read.
  virtual HRESULT Decode(std::string_view identifier, std::string_view moduleNumber,
                         const Variant& stored, SecureText& usable) = 0;
};

// Registers the built-in default once: it passes the stored bytes through as text (a byte
// array as it stands, a text converted to Windows-1252, NULL as an empty password).
void EnsureDefaultPasswordDecoder();

// The identifier that callers present to the decoder: [PasswordDecoder] Identifier of the host
// settings, a braced GUID text; the all-zero GUID when the deployment sets none.
std::string PasswordDecoderIdentifier();

}  // namespace Platform
