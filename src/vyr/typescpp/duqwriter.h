// The compact binary form of typed values: key numbers, error codes and the nibble writer.
//
// The stream is a sequence of 4-bit units packed two to a byte, high half first. Every value
// begins with a key of 1, 2 or 4 nibbles; fields wider than a nibble are whole bytes, most
// significant first, and a byte written at an odd position straddles two buffer bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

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
// writing a key looks nothing up.
struct DUQKeyCode {
  uint16_t code;
  uint8_t nibbles;
};
constexpr int32_t kValueKeyLimit = PROFILE_KEY + 1;
extern const std::array<DUQKeyCode, kValueKeyLimit> kValueKeyCodes;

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

  // The primitives are inline: the encoder calls them for every value it writes.
  void WriteNibble(uint32_t nibble) {
    // A first half is refused when no byte is left to complete it into.
    if (mCurrent >= mEnd) Full();
    if (!mHalf) {
      mPending = static_cast<uint8_t>(nibble << 4);
      mHalf = true;
    } else {
      *mCurrent++ = static_cast<uint8_t>(mPending | (nibble & 0xF));
      mHalf = false;
    }
  }
  void WriteByte(uint32_t byte) {
    if (!mHalf) {
      if (mCurrent >= mEnd) Full();
      *mCurrent++ = static_cast<uint8_t>(byte);
    } else {
      WriteNibble((byte >> 4) & 0xF);
      WriteNibble(byte);
    }
  }
  void Write16(uint32_t value) { WriteBytes(value, 2); }
  void Write32(uint32_t value) { WriteBytes(value, 4); }
  // The low n bytes (n <= 8) of value, most significant first.
  void WriteBytes(uint64_t value, int n) {
    if (!mHalf && n <= mEnd - mCurrent) {
      for (int i = n - 1; i >= 0; --i) *mCurrent++ = static_cast<uint8_t>(value >> (8 * i));
      return;
    }
    for (int i = n - 1; i >= 0; --i) WriteByte(static_cast<uint32_t>(value >> (8 * i)) & 0xFF);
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
  // A one-nibble value key, its length nibble and the low n bytes (n <= 12) of value: the form
  // of every scalar with a payload. Where the pieces would fail (an odd position, a full
  // buffer), it fails as they do.
  void WriteScalar(int32_t key, uint64_t value, int n) {
    const DUQKeyCode k = kValueKeyCodes[key];
    if (!mHalf && k.nibbles == 1 && n < mEnd - mCurrent) {
      *mCurrent++ = static_cast<uint8_t>((k.code << 4) | n);
      for (int i = n - 1; i >= 0; --i) *mCurrent++ = static_cast<uint8_t>(value >> (8 * i));
      return;
    }
    WriteValueKey(key);
    WriteLengthCode(static_cast<uint64_t>(n));
    WriteBytes(value, n);
  }
  void WriteStructureKey(int32_t key);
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
  void WriteLongLengthCode(uint64_t bytes);
  void WriteLongCountCode(uint32_t count);

  uint8_t* mStart;
  uint8_t* mCurrent;
  uint8_t* mEnd;
  uint8_t mPending = 0;  // high half holds the first nibble of an incomplete byte
  bool mHalf = false;
};
