// A hash dictionary keyed by 32-bit numbers: bucket = PointerHash(key) modulo the bucket count,
// insertion order within a bucket, iteration bucket by bucket. Its order is part of what callers
// see (the first text found, the later of two entries winning), so it is fixed here.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "tools/format.h"

template <class T>
class Uint32Dictionary {
 public:
  using Item = std::pair<uint32_t, T>;

  // A growing dictionary doubles its buckets whenever it holds more than four items a bucket, so
  // that look-ups stay short; a fixed one keeps its buckets until Rehash.
  explicit Uint32Dictionary(uint32_t buckets = 11, bool grows = false)
      : mBuckets(buckets ? buckets : 1), mGrows(grows) {}

  // False, changing nothing, when the key is present.
  bool Insert(uint32_t key, const T& value) {
    if (Find(key)) return false;
    if (mGrows && mCount >= 4 * BucketCount()) Rehash(2 * BucketCount() + 1);
    mBuckets[BucketOf(key)].emplace_back(key, value);
    ++mCount;
    return true;
  }
  const T* Find(uint32_t key) const {
    for (const Item& item : mBuckets[BucketOf(key)]) {
      if (item.first == key) return &item.second;
    }
    return nullptr;
  }
  T* Find(uint32_t key) {
    return const_cast<T*>(static_cast<const Uint32Dictionary&>(*this).Find(key));
  }
  bool Contains(uint32_t key) const { return Find(key) != nullptr; }
  uint32_t Count() const { return mCount; }
  uint32_t BucketCount() const { return static_cast<uint32_t>(mBuckets.size()); }

  void Clear() {
    for (auto& bucket : mBuckets) bucket.clear();
    mCount = 0;
  }

  // Redistributes the items over a new number of buckets, keeping their order within each.
  void Rehash(uint32_t buckets) {
    std::vector<std::vector<Item>> old(buckets ? buckets : 1);
    old.swap(mBuckets);
    for (auto& bucket : old) {
      for (Item& item : bucket) mBuckets[BucketOf(item.first)].push_back(std::move(item));
    }
  }

  template <class F>
  void ForEach(F&& f) const {
    for (const auto& bucket : mBuckets) {
      for (const Item& item : bucket) f(item.first, item.second);
    }
  }

 private:
  uint32_t BucketOf(uint32_t key) const {
    return PointerHash(key) % static_cast<uint32_t>(mBuckets.size());
  }

  std::vector<std::vector<Item>> mBuckets;
  bool mGrows;
  uint32_t mCount = 0;
};
