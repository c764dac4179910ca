// Runs arbitrary bytes as a request through Process, with a tree translator over a fixture tree
// as the device translator. Process answers true or false and never writes outside the reply
// buffer it was given.
#include <cstdint>
#include <cstring>
#include <vector>

#include "../tests/xl/request_fixture.h"
#include "xl/process.h"

using namespace request_test;

namespace {

[[noreturn]] void Mismatch() {
  __builtin_trap();
}

bool Install() {
  SetArenaOwnershipCheck(false);
  XL::SetTranslatorRowSource(
      [] {
        return std::vector<XL::TranslatorRow>{{7, "KT2610_LE", 502}, {8, "OTHER", 1}};
      },
      [] { return 0.0; });
  const IRefPtr<TranslationTree> tree = FixtureTree();
  XL::SetDeviceTranslatorMaker([tree](int32_t, const ZRString&) {
    return IRefPtr<XL::Engine>(new FixtureTranslator(tree, nullptr));
  });
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool installed = Install();
  (void)installed;
  // The reply lands between two guard areas that must stay untouched.
  constexpr size_t kGuard = 64, kCapacity = 2048;
  std::vector<uint8_t> buffer(kGuard + kCapacity + kGuard, 0xA5);
  int32_t length = static_cast<int32_t>(kCapacity);
  const bool ok = XL::ProcessRequest(nullptr, data, static_cast<int32_t>(size),
                                     buffer.data() + kGuard, &length, nullptr);
  for (size_t i = 0; i < kGuard; ++i)
    if (buffer[i] != 0xA5 || buffer[kGuard + kCapacity + i] != 0xA5) Mismatch();
  if (ok && (length < -1 || length > static_cast<int32_t>(kCapacity))) Mismatch();
  if (!ok && length != static_cast<int32_t>(kCapacity)) Mismatch();
  return 0;
}
