#include "vyr/typescpp/duqwriter.h"

#include <array>
#include <cstring>

namespace {

// Wire codes of the value keys: the code's nibbles packed into an integer, and their number.
struct KeyCode {
  int32_t key;
  uint16_t code;
  uint8_t nibbles;
};

constexpr KeyCode kValueKeys[] = {
    {CHAR_KEY, 0x1, 1},
    {COMPLEX_KEY, 0x2, 1},
    {FLOAT_KEY, 0x3, 1},
    {SIGNED_KEY, 0x4, 1},
    {FIXED_POINT_KEY, 0x5, 1},
    {UNSIGNED_KEY, 0x6, 1},
    {STRUCTURE_KEY, 0x7, 1},
    {STRUCTURE_ARRAY_KEY, 0x8, 1},
    {BOOLEAN_FALSE_KEY, 0xF1, 2},
    {BOOLEAN_TRUE_KEY, 0xF2, 2},
    {END_STRUCT, 0xF3, 2},
    {PROGRAM_KEY, 0xF6, 2},
    {VOID_KEY, 0xF8, 2},
    {END_STRUCTURE_ARRAY, 0xF9, 2},
    {CHAR_ARRAY_KEY, 0xFA, 2},
    {BOOLEAN_ARRAY_KEY, 0xFB, 2},
    {FLOAT_ARRAY_KEY, 0xFC, 2},
    {SIGNED_ARRAY_KEY, 0xFD, 2},
    {UNSIGNED_ARRAY_KEY, 0xFE, 2},
    {COMPLEX_ARRAY_KEY, 0xFF00, 4},
    {FIXED_POINT_ARRAY_KEY, 0xFF01, 4},
    {DELTA_KEY, 0xFF02, 4},
};

constexpr KeyCode kStructureKeys[] = {
    {LOG_RECORD_KEY, 0x0, 1},
    {ALARM_KEY, 0x1, 1},
    {EVENT_KEY, 0x2, 1},
    {EXTENDED_HANDLE_KEY, 0x3, 1},
    {RANGE_KEY, 0x4, 1},
    {LIST_KEY, 0x5, 1},
    {RESERVED1, 0x6, 1},
    {EXCEPTION_KEY, 0x7, 1},
    {WAVEFORM_KEY, 0x8, 1},
    {METHOD_SECURITY_KEY, 0x9, 1},
    {DATE_KEY, 0xA, 1},
    {CALENDAR_KEY, 0xB, 1},
    {PROFILE_KEY, 0xC, 1},
    {STRING_ARRAY_KEY, 0xF05, 3},
    {UNSIGNED_ARRAY_ARRAY_KEY, 0xF06, 3},
};

// A key table indexed by key number, so that writing a key looks nothing up.
template <size_t N>
constexpr std::array<DUQKeyCode, kValueKeyLimit> IndexKeys(const KeyCode (&table)[N]) {
  std::array<DUQKeyCode, kValueKeyLimit> index{};
  for (const KeyCode& k : table) index[k.key] = {k.code, k.nibbles};
  return index;
}

constexpr std::array<DUQKeyCode, kValueKeyLimit> kStructureKeyCodes = IndexKeys(kStructureKeys);

}  // namespace

constexpr std::array<DUQKeyCode, kValueKeyLimit> kValueKeyCodes = IndexKeys(kValueKeys);

void DUQValueWriter::Full() {
  throw DUQ_BUFFER_FULL;
}

void DUQValueWriter::UnknownKey() {
  throw DUQ_UNKNOWN_KEY;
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
  for (size_t off = 0; off < total; off += width) WriteReversed(p + off, width);
}

void DUQValueWriter::WriteStructureKey(int32_t key) {
  if (key < 0 || key >= kValueKeyLimit) throw DUQ_UNKNOWN_KEY;
  const DUQKeyCode k = kStructureKeyCodes[key];
  if (k.nibbles == 1) {
    WriteNibble(k.code);
  } else if (k.nibbles == 3) {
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
    Write16(withArgument ? id + 32768 : id);
  }
}
