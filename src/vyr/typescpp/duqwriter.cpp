/*
 * Encodes the parts of a value that the header's inline methods pass on, such as structure keys,
 * long counts and lengths, element runs, handles and method ids. All of it goes through one shared
 * buffer position and pending half byte, so the order of calls decides where each field lands.
 * Failures are thrown as bare DUQErrors values.
 */
#include "vyr/typescpp/duqwriter.h"

#include <cstring>

void DUQValueWriter::Full() {
  throw DUQ_BUFFER_FULL;
}

void DUQValueWriter::UnknownKey() {
  throw DUQ_UNKNOWN_KEY;
}

void DUQValueWriter::WriteScalarInPieces(int32_t key, uint64_t value, int n) {
  WriteValueKey(key);
  WriteLengthCode(static_cast<uint64_t>(n));
  WriteBytes(value, n);
}

void DUQValueWriter::WriteReversed(const void* scalar, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(scalar);
  for (size_t i = n; i > 0; --i) WriteByte(p[i - 1]);
}

void DUQValueWriter::WriteElements(const void* elements, uint32_t count, uint32_t width) {
  const size_t total = static_cast<size_t>(count) * width;
  const uint8_t* p = static_cast<const uint8_t*>(elements);
  if (!mHalf && total <= static_cast<size_t>(mEnd - mCurrent)) {
    // Aligned and fits: the common case, byte-swapped straight into the buffer.
    if (width == 1) {
      if (total != 0) std::memcpy(mCurrent, p, total);
    } else {
      for (size_t off = 0; off < total; off += width) {
        for (uint32_t b = 0; b < width; ++b) mCurrent[off + b] = p[off + width - 1 - b];
      }
    }
    mCurrent += total;
    return;
  }
  // At an odd position or with too little room, each byte goes through WriteByte, which straddles
  // two buffer bytes or throws DUQ_BUFFER_FULL at the end.
  for (size_t off = 0; off < total; off += width) WriteReversed(p + off, width);
}

void DUQValueWriter::WriteStructureKey(int32_t key) {
  if (key < 0 || key >= kValueKeyLimit) throw DUQ_UNKNOWN_KEY;
  const DUQKeyCode k = kStructureKeyCodes[key];
  if (k.nibbles == 1) {
    WriteNibble(k.code);
  } else if (k.nibbles == 3) {
    // F05 goes out as F and then 05; after a one-nibble key begun at a byte boundary, F completes
    // that byte.
    WriteNibble(k.code >> 8);
    WriteByte(k.code & 0xFF);
  } else {
    throw DUQ_UNKNOWN_KEY;
  }
}

void DUQValueWriter::WriteLongLengthCode(uint64_t bytes) {
  // The payload after a length code must start at a byte boundary.
  if (!mHalf) throw DUQ_MISALIGNED_LENGTH;
  if (bytes <= 12) {
    WriteNibble(static_cast<uint32_t>(bytes));
  } else if (bytes <= 255) {
    WriteNibble(0xD);
    WriteByte(static_cast<uint32_t>(bytes));
  } else if (bytes <= 0xFFFFFFFFu) {
    // The nibble E completes a byte and four whole bytes follow, so the payload starts aligned:
    // 300 becomes E 0000012C.
    WriteNibble(0xE);
    Write32(static_cast<uint32_t>(bytes));
  } else {
    throw DUQ_BAD_ARRAY_SIZE;
  }
}

void DUQValueWriter::WriteLongCountCode(uint32_t count) {
  if (count <= 13) {
    WriteNibble(count);
  } else if (count <= 255) {
    WriteNibble(0xE);
    WriteByte(count);
  } else if (count != 0xFFFFFFFFu) {
    WriteNibble(0xF);
    Write32(count);
  } else {
    throw DUQ_BAD_ARRAY_SIZE;
  }
}

void DUQValueWriter::WriteObjectHandle(uint32_t handle) {
  if (handle == 0xFFFFFFFFu) throw DUQ_UNENCODABLE_HANDLE;
  if (handle <= 0xFFFE) {
    Write16(handle);
  } else {
    // FFFF marks the long form, so handle 65535 itself takes six bytes: FFFF 0000FFFF.
    Write16(0xFFFF);
    Write32(handle);
  }
}

void DUQValueWriter::WriteMethodId(uint32_t id, bool withArgument) {
  // Ids above 32766 have no code that reads back as the same id.
  if (id == 0 || id > kMaxEncodableMethodId) throw DUQ_UNENCODABLE_METHOD;
  if (id <= 126) {
    WriteByte(withArgument ? id + 128 : id);
  } else {
    WriteByte(0xFF);
    // The top bit marks an argument: id 200 becomes 00C8 without one and 80C8 with one. The
    // largest id gives FFFE at most, so FFFF is never written here.
    Write16(withArgument ? id + 32768 : id);
  }
}
