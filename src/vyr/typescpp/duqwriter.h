// The compact binary form of typed values: key numbers, error codes and the nibble writer.
//
// The stream is a sequence of 4-bit units packed two to a byte, high half first. Every value
// begins with a key of 1, 2 or 4 nibbles; fields wider than a nibble are whole bytes, most
// significant first, and a byte written at an odd position straddles two buffer bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "vyr/typescpp/duqkeys.h"

// Error codes of the writer and the reader. The primitives throw them as bare values; the public
// entries (DUQType::write, DecodeValue) turn them into DUQType::ParseError.
enum DUQErrors : int32_t {
  DUQ_SYNTAX_ERROR = 1,         // reader: input does not fit the format, ends inside a value,
                                // or nests deeper than the reader's limit
  DUQ_BAD_LEXER_MODE = 5,       // reader: internal inconsistency (kept for the code table)
  DUQ_BUFFER_FULL = 6,          // writer: output buffer full
  DUQ_MISALIGNED_LENGTH = 7,    // writer: length code at an even nibble position
  DUQ_SCALAR_TOO_LONG = 8,      // reader: char, signed or unsigned payload over 4 bytes
  DUQ_UNSUPPORTED_VALUE = 9,    // reader: complex values, complex or fixed-point arrays
  DUQ_UNDEFINED_KEY = 10,       // reader: undefined value key
  DUQ_BAD_LENGTH = 11,          // reader: bad length code, payload past the end, method FFFF
  DUQ_BAD_HANDLE = 13,          // reader: long handle code FFFFFFFF
  DUQ_BAD_METHOD = 14,          // reader: a method code that names no method
  DUQ_UNENCODABLE_HANDLE = 16,  // writer: handle 4294967295
  DUQ_UNKNOWN_KEY = 18,         // writer: key number not in the writer's tables
  DUQ_UNENCODABLE_METHOD = 19,  // writer: method id 0 or above 32766
  DUQ_BAD_ARRAY_SIZE = 20,      // writer: count 4294967295; reader: length is not count x size
  DUQ_BAD_FLOAT_LENGTH = 21,    // reader: float payload not 4 or 8 bytes
  DUQ_BAD_FIXED_LENGTH = 22,    // reader: fixed-point payload not 4 or 8 bytes
};

// Largest method id whose codes the reader reads back unchanged.
constexpr uint32_t kMaxEncodableMethodId = 32766;

// The wire code of each value key, indexed by key number (nibbles 0: not a value key), so that
// writing a key looks nothing up. The table is a constant of the header: where the key is known,
// as in every value class's encoder, its code and width are known at compile time too.
struct DUQKeyCode {
  uint16_t code;
  uint8_t nibbles;
};
constexpr int32_t kValueKeyLimit = PROFILE_KEY + 1;
inline constexpr std::array<DUQKeyCode, kValueKeyLimit> kValueKeyCodes = [] {
  struct Row {
    int32_t key;
    DUQKeyCode code;
  };
  constexpr Row kRows[] = {
      {CHAR_KEY, {0x1, 1}},
      {COMPLEX_KEY, {0x2, 1}},
      {FLOAT_KEY, {0x3, 1}},
      {SIGNED_KEY, {0x4, 1}},
      {FIXED_POINT_KEY, {0x5, 1}},
      {UNSIGNED_KEY, {0x6, 1}},
      {STRUCTURE_KEY, {0x7, 1}},
      {STRUCTURE_ARRAY_KEY, {0x8, 1}},
      {BOOLEAN_FALSE_KEY, {0xF1, 2}},
      {BOOLEAN_TRUE_KEY, {0xF2, 2}},
      {END_STRUCT, {0xF3, 2}},
      {PROGRAM_KEY, {0xF6, 2}},
      {VOID_KEY, {0xF8, 2}},
      {END_STRUCTURE_ARRAY, {0xF9, 2}},
      {CHAR_ARRAY_KEY, {0xFA, 2}},
      {BOOLEAN_ARRAY_KEY, {0xFB, 2}},
      {FLOAT_ARRAY_KEY, {0xFC, 2}},
      {SIGNED_ARRAY_KEY, {0xFD, 2}},
      {UNSIGNED_ARRAY_KEY, {0xFE, 2}},
      {COMPLEX_ARRAY_KEY, {0xFF00, 4}},
      {FIXED_POINT_ARRAY_KEY, {0xFF01, 4}},
      {DELTA_KEY, {0xFF02, 4}},
  };
  std::array<DUQKeyCode, kValueKeyLimit> index{};
  for (const Row& r : kRows) index[r.key] = r.code;
  return index;
}();
// The same for the structure keys, which follow STRUCTURE_KEY or STRUCTURE_ARRAY_KEY.
inline constexpr std::array<DUQKeyCode, kValueKeyLimit> kStructureKeyCodes = [] {
  struct Row {
    int32_t key;
    DUQKeyCode code;
  };
  constexpr Row kRows[] = {
      {LOG_RECORD_KEY, {0x0, 1}},
      {ALARM_KEY, {0x1, 1}},
      {EVENT_KEY, {0x2, 1}},
      {EXTENDED_HANDLE_KEY, {0x3, 1}},
      {RANGE_KEY, {0x4, 1}},
      {LIST_KEY, {0x5, 1}},
      {RESERVED1, {0x6, 1}},
      {EXCEPTION_KEY, {0x7, 1}},
      {WAVEFORM_KEY, {0x8, 1}},
      {METHOD_SECURITY_KEY, {0x9, 1}},
      {DATE_KEY, {0xA, 1}},
      {CALENDAR_KEY, {0xB, 1}},
      {PROFILE_KEY, {0xC, 1}},
      {STRING_ARRAY_KEY, {0xF05, 3}},
      {UNSIGNED_ARRAY_ARRAY_KEY, {0xF06, 3}},
  };
  std::array<DUQKeyCode, kValueKeyLimit> index{};
  for (const Row& r : kRows) index[r.key] = r.code;
  return index;
}();

// Writer state over a caller-owned buffer. It allocates nothing; a failure throws a DUQErrors
// value and leaves what was written before it in the buffer (the content is then unusable).
class DUQValueWriter {
 public:
  DUQValueWriter(uint8_t* buffer, size_t size)
      : mStart(buffer), mCurrent(buffer), mEnd(buffer + size) {}

  // Whole bytes produced so far (a pending nibble is not counted).
  size_t BytesWritten() const { return static_cast<size_t>(mCurrent - mStart); }
  bool AtOddPosition() const { return mHalf; }
  const uint8_t* Start() const { return mStart; }

  // The primitives are inline: the encoder calls them for every value it writes. Each works on
  // a local copy of the position, since a store through the buffer's bytes could otherwise
  // alias the writer's own fields and force them to be read again after every byte.
  void WriteNibble(uint32_t nibble) {
    uint8_t* p = mCurrent;
    // A first half is refused when no byte is left to complete it into.
    if (p >= mEnd) Full();
    if (!mHalf) {
      mPending = static_cast<uint8_t>(nibble << 4);
      mHalf = true;
    } else {
      *p = static_cast<uint8_t>(mPending | (nibble & 0xF));
      mCurrent = p + 1;
      mHalf = false;
    }
  }
  void WriteByte(uint32_t byte) {
    if (mHalf) {
      // Straddling two buffer bytes; rare (after a three-nibble structure key).
      WriteNibble((byte >> 4) & 0xF);
      WriteNibble(byte);
      return;
    }
    uint8_t* p = mCurrent;
    if (p >= mEnd) Full();
    *p = static_cast<uint8_t>(byte);
    mCurrent = p + 1;
  }
  void Write16(uint32_t value) { WriteBytes(value, 2); }
  void Write32(uint32_t value) { WriteBytes(value, 4); }
  // The low n bytes (n <= 8) of value, most significant first.
  void WriteBytes(uint64_t value, int n) {
    uint8_t* p = mCurrent;
    if (!mHalf && n <= mEnd - p) {
      StoreBytes(p, value, n);
      mCurrent = p + n;
      return;
    }
    for (int i = n - 1; i >= 0; --i) WriteByte(static_cast<uint32_t>(value >> (8 * i)) & 0xFF);
  }
  // n bytes as they are: texts and other one-byte elements. Short ones, the common texts, are
  // copied inline.
  void WriteRaw(const void* bytes, uint32_t n) {
    uint8_t* p = mCurrent;
    if (!mHalf && n <= static_cast<size_t>(mEnd - p)) {
      const auto* from = static_cast<const uint8_t*>(bytes);
      if (n >= 16 && n <= 32) {
        std::memcpy(p, from, 16);
        std::memcpy(p + n - 16, from + n - 16, 16);
      } else if (n >= 8 && n < 16) {
        std::memcpy(p, from, 8);
        std::memcpy(p + n - 8, from + n - 8, 8);
      } else if (n != 0) {
        std::memcpy(p, from, n);
      }
      mCurrent = p + n;
      return;
    }
    WriteElements(bytes, n, 1);
  }
  // The n bytes of an in-memory little-endian scalar, most significant first.
  void WriteReversed(const void* scalar, size_t n);
  // count elements of width bytes each (1, 2, 4 or 8), each most significant byte first.
  void WriteElements(const void* elements, uint32_t count, uint32_t width);

  void WriteValueKey(int32_t key) {
    if (key < 0 || key >= kValueKeyLimit) UnknownKey();
    const DUQKeyCode k = kValueKeyCodes[key];
    if (k.nibbles == 1)
      WriteNibble(k.code);
    else if (k.nibbles == 2)
      WriteByte(k.code);
    else if (k.nibbles == 4)
      Write16(k.code);
    else
      UnknownKey();
  }
  // A one-nibble value key, its length nibble and the low n bytes (n <= 8) of value: the form
  // of every scalar with a payload. At a byte boundary, with room for the key byte and eight
  // more, the room is checked once and the payload goes out in one 8-byte store (the bytes
  // past the payload lie inside the buffer and are written over by what follows). Where the
  // pieces would fail (an odd position, a full buffer), it fails as they do.
  void WriteScalar(int32_t key, uint64_t value, int n) {
    const DUQKeyCode k = kValueKeyCodes[key];
    uint8_t* p = mCurrent;
    if (!mHalf && k.nibbles == 1) {
      const ptrdiff_t room = mEnd - p;
      if (room > 8) {
        p[0] = static_cast<uint8_t>((k.code << 4) | n);
        // Shifted so that the payload's first byte is the top one (for n 0 no byte counts).
        StoreBig64(p + 1, value << ((64 - 8 * n) & 63));
        mCurrent = p + 1 + n;
        return;
      }
      if (n < room) {
        p[0] = static_cast<uint8_t>((k.code << 4) | n);
        StoreBytes(p + 1, value, n);
        mCurrent = p + 1 + n;
        return;
      }
    }
    WriteScalarInPieces(key, value, n);
  }
  void WriteStructureKey(int32_t key);
  // A one-nibble value key (STRUCTURE_KEY, STRUCTURE_ARRAY_KEY) and a structure key: one byte
  // when the structure key takes one nibble and the writer is at a byte boundary.
  void WriteStructureHead(int32_t key, int32_t structureKey) {
    const DUQKeyCode k = kValueKeyCodes[key];
    uint8_t* p = mCurrent;
    if (!mHalf && k.nibbles == 1 && p < mEnd && structureKey >= 0 &&
        structureKey < kValueKeyLimit && kStructureKeyCodes[structureKey].nibbles == 1) {
      *p = static_cast<uint8_t>((k.code << 4) | kStructureKeyCodes[structureKey].code);
      mCurrent = p + 1;
      return;
    }
    WriteValueKey(key);
    WriteStructureKey(structureKey);
  }
  // An array key of one byte, the count code and the length code of its elements. At a byte
  // boundary, with a count and a length below 256 and room for an 8-byte store after the key,
  // the codes (1 to 3 bytes) go out in one store.
  void WriteArrayHead(int32_t key, uint32_t count, uint64_t length) {
    const DUQKeyCode k = kValueKeyCodes[key];
    uint8_t* p = mCurrent;
    if (!mHalf && k.nibbles == 2 && count <= 255 && length <= 255 && mEnd - p > 8) {
      // The nibbles of both codes, the first one highest; their number is even.
      uint64_t codes = count <= 13 ? count : 0xE00 | count;
      int nibbles = count <= 13 ? 1 : 3;
      if (length <= 12) {
        codes = (codes << 4) | length;
        nibbles += 1;
      } else {
        codes = (codes << 12) | 0xD00 | length;
        nibbles += 3;
      }
      p[0] = static_cast<uint8_t>(k.code);
      StoreBig64(p + 1, codes << (64 - 4 * nibbles));
      mCurrent = p + 1 + nibbles / 2;
      return;
    }
    WriteValueKey(key);
    WriteCountCode(count);
    WriteLengthCode(length);
  }
  void WriteLengthCode(uint64_t bytes) {
    if (!mHalf || bytes > 255) return WriteLongLengthCode(bytes);
    if (bytes <= 12) return WriteNibble(static_cast<uint32_t>(bytes));
    WriteNibble(0xD);
    WriteByte(static_cast<uint32_t>(bytes));
  }
  void WriteCountCode(uint32_t count) {
    if (count > 255) return WriteLongCountCode(count);
    if (count <= 13) return WriteNibble(count);
    WriteNibble(0xE);
    WriteByte(count);
  }
  void WriteObjectHandle(uint32_t handle);
  void WriteMethodId(uint32_t id, bool withArgument);

 private:
  [[noreturn]] static void Full();
  [[noreturn]] static void UnknownKey();
  static void StoreBig64(uint8_t* p, uint64_t value) {
    value = __builtin_bswap64(value);
    std::memcpy(p, &value, sizeof value);
  }
  // The low n bytes (n <= 8) of value at p, most significant first.
  static void StoreBytes(uint8_t* p, uint64_t value, int n) {
    for (int i = n - 1; i >= 0; --i) *p++ = static_cast<uint8_t>(value >> (8 * i));
  }
  // WriteScalar away from the fast cases: key, length code and payload one by one.
  [[gnu::noinline]] void WriteScalarInPieces(int32_t key, uint64_t value, int n);
  void WriteLongLengthCode(uint64_t bytes);
  void WriteLongCountCode(uint32_t count);

  uint8_t* mStart;
  uint8_t* mCurrent;
  uint8_t* mEnd;
  uint8_t mPending = 0;  // high half holds the first nibble of an incomplete byte
  bool mHalf = false;
};
