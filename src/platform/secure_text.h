// Text that holds a secret (a decoded device password): its buffer is wiped whenever it is
// released or replaced, and it has no stream output, so that it is not printed by mistake.
#pragma once

#include <cstddef>
#include <string_view>

namespace Platform {

class SecureText {
 public:
  SecureText() = default;
  explicit SecureText(std::string_view text) { Assign(text); }
  SecureText(const SecureText& other) { Assign(other.View()); }
  SecureText(SecureText&& other) noexcept : mData(other.mData), mSize(other.mSize) {
    other.mData = nullptr;
    other.mSize = 0;
  }
  SecureText& operator=(const SecureText& other) {
    if (this != &other) Assign(other.View());
    return *this;
  }
  SecureText& operator=(SecureText&& other) noexcept;
  ~SecureText() { Wipe(); }

  void Assign(std::string_view text);
  void Wipe();

  std::string_view View() const { return {mData ? mData : "", mSize}; }
  size_t Size() const { return mSize; }
  bool IsEmpty() const { return mSize == 0; }
  bool operator==(const SecureText& other) const { return View() == other.View(); }

 private:
  char* mData = nullptr;
  size_t mSize = 0;
};

}  // namespace Platform
