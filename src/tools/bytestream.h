// Byte streams of the wire codecs: a bounded reader over caller-owned bytes that reports how
// much each read delivered and never reads outside them, and a writer that either grows its own
// buffer or fills a fixed caller-owned one and fails, writing nothing more, when a write does
// not fit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class ByteReader {
 public:
  // A null pointer or a size of 0 is an empty stream.
  ByteReader(const void* data, size_t size)
      : mData(static_cast<const uint8_t*>(data)), mSize(data ? size : 0) {}

  size_t Remaining() const { return mSize - mPos; }
  size_t Position() const { return mPos; }
  bool AtEnd() const { return mPos == mSize; }
  const uint8_t* Current() const { return mData + mPos; }

  // Copies up to n bytes; answers how many it copied.
  size_t Read(void* out, size_t n);
  bool ReadByte(uint8_t& out);
  // The next byte without consuming it; false at the end.
  bool PeekByte(uint8_t& out) const;
  // Gives back the last byte read (the reader never moves before its start).
  void PutBack();
  // Skips n bytes when they are all there; false and no move otherwise.
  bool Skip(size_t n);

 private:
  const uint8_t* mData;
  size_t mSize;
  size_t mPos = 0;
};

class ByteWriter {
 public:
  // A writer over its own buffer, which grows as needed.
  ByteWriter() = default;
  // A writer over a fixed buffer of capacity bytes (a null buffer has no room).
  ByteWriter(void* buffer, size_t capacity)
      : mFixed(static_cast<uint8_t*>(buffer)), mCapacity(buffer ? capacity : 0), mIsFixed(true) {}

  // All or nothing: a write that does not fit a fixed buffer fails the writer, which then
  // refuses every later write.
  bool Write(const void* bytes, size_t n);
  bool WriteByte(uint8_t b) { return Write(&b, 1); }

  bool Failed() const { return mFailed; }
  size_t Size() const { return mIsFixed ? mFixedUsed : mOwn.size(); }
  const uint8_t* Data() const { return mIsFixed ? mFixed : mOwn.data(); }
  // Bytes written, or -1 once a write failed.
  int64_t WritePosition() const { return mFailed ? -1 : static_cast<int64_t>(Size()); }
  // The grown buffer (empty for a fixed writer); the writer is empty afterwards.
  std::vector<uint8_t> Take();
  void Reserve(size_t n) { mOwn.reserve(n); }

 private:
  std::vector<uint8_t> mOwn;
  uint8_t* mFixed = nullptr;
  size_t mCapacity = 0;
  size_t mFixedUsed = 0;
  bool mIsFixed = false;
  bool mFailed = false;
};
