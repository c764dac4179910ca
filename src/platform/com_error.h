// A failed call on one of the host's components: the HRESULT it returned and, when the component
// supplied error information, its description.
#pragma once

#include <cstdint>
#include <string>

namespace Platform {

using HRESULT = int32_t;

constexpr HRESULT kHrFail = static_cast<HRESULT>(0x80004005);                // E_FAIL
constexpr HRESULT kHrOutOfMemory = static_cast<HRESULT>(0x8007000E);         // E_OUTOFMEMORY
constexpr HRESULT kHrInvalidArg = static_cast<HRESULT>(0x80070057);          // E_INVALIDARG
constexpr HRESULT kHrNoInterface = static_cast<HRESULT>(0x80004002);         // E_NOINTERFACE
constexpr HRESULT kHrNotImpl = static_cast<HRESULT>(0x80004001);             // E_NOTIMPL
constexpr HRESULT kHrPointer = static_cast<HRESULT>(0x80004003);             // E_POINTER
constexpr HRESULT kHrInvalidClassString = static_cast<HRESULT>(0x800401F3);  // CO_E_CLASSSTRING

inline constexpr bool Failed(HRESULT hr) {
  return hr < 0;
}

class ComError {
 public:
  // Without error information: only the HRESULT is known.
  explicit ComError(HRESULT hr) : mHr(hr) {}
  // With error information: the component's description (UTF-16, may be empty).
  ComError(HRESULT hr, std::u16string description)
      : mHr(hr), mHasErrorInfo(true), mDescription(std::move(description)) {}

  HRESULT HResult() const { return mHr; }
  bool HasErrorInfo() const { return mHasErrorInfo; }
  const std::u16string& Description() const { return mDescription; }

 private:
  HRESULT mHr;
  bool mHasErrorInfo = false;
  std::u16string mDescription;
};

}  // namespace Platform
