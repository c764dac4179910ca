/*
 * Replaces a secret's buffer by copying or by taking over another's, wiping the old bytes before
 * they are freed.
 */
#include "platform/secure_text.h"

#include <string.h>

#include <cstring>

namespace Platform {

SecureText& SecureText::operator=(SecureText&& other) noexcept {
  if (this != &other) {
    Wipe();
    mData = other.mData;
    mSize = other.mSize;
    other.mData = nullptr;
    other.mSize = 0;
  }
  return *this;
}

void SecureText::Assign(std::string_view text) {
  char* data = nullptr;
  if (!text.empty()) {
    data = new char[text.size()];
    std::memcpy(data, text.data(), text.size());
  }
  // Wiped only after the copy: text may view this very buffer, and a failed new leaves the old
  // value.
  Wipe();
  mData = data;
  mSize = text.size();
}

void SecureText::Wipe() {
  if (mData) {
    ::explicit_bzero(mData, mSize);  // not removed by the optimiser as a dead store
    delete[] mData;
  }
  mData = nullptr;
  mSize = 0;
}

}  // namespace Platform
