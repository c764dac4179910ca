// Decodes arbitrary bytes. What decodes must print, duplicate, and re-encode to bytes that
// decode again to the same encoding and the same text.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "vyr/typescpp/duqdecode.h"
#include "vyr/typescpp/duqtypes.h"
#include "vyr/typescpp/duqwriter.h"

namespace {

std::vector<uint8_t> Encode(const DUQType& v, size_t room) {
  std::vector<uint8_t> out(room);
  DUQValueWriter w(out.data(), out.size());
  if (v.isKind(DUQKind::Program)) {
    v.encode(w);
  } else {
    v.write(w);
  }
  out.resize(w.BytesWritten());
  return out;
}

[[noreturn]] void Mismatch() {
  __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MemoryBlob* blob = nullptr;
  DUQType* v = nullptr;
  try {
    v = DecodeValue(data, size, blob);
  } catch (const DUQType::Exceptions&) {
    if (blob != nullptr) Mismatch();  // the arena made for a failed decode must be gone
    return 0;
  }
  std::unique_ptr<MemoryBlob> own(blob);

  const ZRString text = v->toText(0, 17, 0);
  (void)v->toText(0, 6, 1);

  // The canonical encoding is never more than twice the input (a signed 0 without payload
  // bytes grows to one byte); the slack covers the smallest inputs.
  const std::vector<uint8_t> once = Encode(*v, 2 * size + 16);

  RegisteredMemoryBlob other(4096);
  try {
    const DUQType* copy = v->duplicate(&other);
    // A program's copy is a plain statement array, which has no encoding of its own.
    if (v->isKind(DUQKind::Program) ? !copy->isEqual(*v)
                                    : Encode(*copy, once.size() + 16) != once) {
      Mismatch();
    }
  } catch (const ZRXmsg&) {
    // Statements refuse to be duplicated; nothing else may.
    if (!v->isKind(DUQKind::Program)) Mismatch();
  }

  MemoryBlob* again = nullptr;
  const DUQType* v2 = DecodeValue(once.data(), once.size(), again);
  std::unique_ptr<MemoryBlob> ownAgain(again);
  if (v2->kind() != v->kind()) Mismatch();
  if (Encode(*v2, once.size() + 16) != once) Mismatch();
  if (!(v2->toText(0, 17, 0) == text)) Mismatch();
  return 0;
}
