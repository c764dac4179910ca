// A set of handles: the objects that a tree save has already written.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

// Keeps distinct 32-bit values in a fixed array of hash buckets, each searched from front to back.
// Insert drops a value its bucket already holds, so Count gives the number of different values,
// not of calls.
class Uint32Bag {
 public:
  static constexpr uint32_t kBuckets = 443;

  void Insert(uint32_t value) {
    std::vector<uint32_t>& bucket = mBuckets[Bucket(value)];
    for (uint32_t v : bucket)
      if (v == value) return;
    bucket.push_back(value);
    ++mCount;
  }
  bool Contains(uint32_t value) const {
    for (uint32_t v : mBuckets[Bucket(value)])
      if (v == value) return true;
    return false;
  }
  uint32_t Count() const { return mCount; }

 private:
  static uint32_t Bucket(uint32_t h) { return (h ^ (h >> 3)) % kBuckets; }

  std::array<std::vector<uint32_t>, kBuckets> mBuckets;
  uint32_t mCount = 0;
};
