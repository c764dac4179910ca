// One device's object tree: every object of the meter's model by handle, owned by the tree.
// Built once by a reader, then shared read-only through RefPtr<ObjList> and TranslationTree.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "tools/zrstring.h"
#include "vyr/tree/vyrobj.h"

class ObjList {
 public:
  // Handles are spread over this many buckets by handle modulo kBuckets.
  static constexpr uint32_t kBuckets = 281;

  struct Entry {
    uint32_t handle;
    VYRObj* object;
  };

  ObjList() = default;
  ObjList(const ObjList&) = delete;
  ObjList& operator=(const ObjList&) = delete;
  ~ObjList();  // deletes every object

  // Inserts the object under its handle and makes this its owning tree. When the handle is
  // taken, the object is dropped and the one already there is answered with false; a null
  // object is refused with null and false.
  std::pair<VYRObj*, bool> Insert(std::unique_ptr<VYRObj> object);
  // Null when the handle is not in the tree.
  VYRObj* Find(uint32_t handle) const;
  bool Contains(uint32_t handle) const { return Find(handle) != nullptr; }
  uint32_t Count() const { return mCount; }

  // Empty when created; the .dat reader sets it from the tree-revision line.
  const ZRString& Name() const { return mName; }
  void SetName(const ZRString& name) { mName = name; }

  // Iteration order, fixed so that files and replies are reproducible: bucket by bucket
  // (handle modulo kBuckets, ascending), and within a bucket in insertion order.
  class const_iterator {
   public:
    const Entry& operator*() const { return (*mList->mBuckets[mBucket])[mIndex]; }
    const Entry* operator->() const { return &**this; }
    const_iterator& operator++();
    bool operator==(const const_iterator& o) const {
      return mBucket == o.mBucket && mIndex == o.mIndex;
    }

   private:
    friend class ObjList;
    const_iterator(const ObjList* list, uint32_t bucket) : mList(list), mBucket(bucket) {
      SkipEmpty();
    }
    void SkipEmpty();
    const ObjList* mList;
    uint32_t mBucket;
    size_t mIndex = 0;
  };
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, kBuckets); }

 private:
  // Buckets are created on first insertion, so an empty or small tree stays small.
  std::array<std::unique_ptr<std::vector<Entry>>, kBuckets> mBuckets;
  uint32_t mCount = 0;
  ZRString mName;
};
