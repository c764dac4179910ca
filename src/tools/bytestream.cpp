/*
 * Both streams compare a request with the space left, never with a sum of position and length, so
 * a huge n cannot wrap past the test.
 */
#include "tools/bytestream.h"

#include <cstring>

size_t ByteReader::Read(void* out, size_t n) {
  const size_t take = n < Remaining() ? n : Remaining();
  // The test keeps a null mData of an empty stream away from memcpy.
  if (take != 0) std::memcpy(out, mData + mPos, take);
  mPos += take;
  return take;
}

bool ByteReader::ReadByte(uint8_t& out) {
  if (mPos == mSize) return false;
  out = mData[mPos++];
  return true;
}

bool ByteReader::PeekByte(uint8_t& out) const {
  if (mPos == mSize) return false;
  out = mData[mPos];
  return true;
}

void ByteReader::PutBack() {
  if (mPos != 0) --mPos;
}

bool ByteReader::Skip(size_t n) {
  if (n > Remaining()) return false;
  mPos += n;
  return true;
}

bool ByteWriter::Write(const void* bytes, size_t n) {
  // With 5 bytes free, a write of 8 fails, and a later write of 1 is refused too, so the output
  // never has a gap.
  if (mFailed) return false;
  if (n == 0) return true;
  if (!mIsFixed) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    mOwn.insert(mOwn.end(), p, p + n);
    return true;
  }
  if (n > mCapacity - mFixedUsed) {
    mFailed = true;
    return false;
  }
  std::memcpy(mFixed + mFixedUsed, bytes, n);
  mFixedUsed += n;
  return true;
}

std::vector<uint8_t> ByteWriter::Take() {
  std::vector<uint8_t> out;
  out.swap(mOwn);
  return out;
}
