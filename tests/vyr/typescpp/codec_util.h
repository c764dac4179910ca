// Helpers shared by the codec tests: hex texts, encoding into a buffer, decoding into an arena.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "../../hex_text.h"
#include "vyr/typescpp/duqdecode.h"
#include "vyr/typescpp/duqtypes.h"
#include "vyr/typescpp/duqwriter.h"

namespace codec_test {

using hex_text::Bytes;
using hex_text::Hex;

inline std::string HexOfText(std::string_view text) {
  return Hex(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// The encoding of v: programs through encode (they refuse writeTo), others through write.
inline std::vector<uint8_t> Encode(const DUQType& v, size_t room = 1 << 16) {
  std::vector<uint8_t> buf(room);
  DUQValueWriter w(buf.data(), buf.size());
  if (v.isKind(DUQKind::Program)) {
    v.encode(w);
  } else {
    v.write(w);
  }
  buf.resize(w.BytesWritten());
  return buf;
}

// An arena for one test; typed values are checked against it.
struct Arena {
  std::unique_ptr<RegisteredMemoryBlob> blob = std::make_unique<RegisteredMemoryBlob>(4096);
  MemoryBlob* get() const { return blob.get(); }
};

// Decodes bytes held in a buffer of exactly their size, so that a read past the end is caught
// by AddressSanitizer. Returns the DUQErrors code (0 on success).
inline int32_t DecodeExact(const std::vector<uint8_t>& bytes, MemoryBlob* blob, DUQType*& out) {
  std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size() ? bytes.size() : 1]);
  if (!bytes.empty()) std::copy(bytes.begin(), bytes.end(), exact.get());
  return DecodeCore(bytes.empty() ? nullptr : exact.get(), bytes.size(), blob, out);
}

}  // namespace codec_test
