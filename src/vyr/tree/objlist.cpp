/*
 * Places objects in buckets by handle modulo kBuckets, the same rule Find uses to look them up.
 * Insert goes through Find first, so a handle occurs at most once.
 */
#include "vyr/tree/objlist.h"

ObjList::~ObjList() {
  for (auto& bucket : mBuckets) {
    if (!bucket) continue;
    for (Entry& e : *bucket) delete e.object;
  }
}

std::pair<VYRObj*, bool> ObjList::Insert(std::unique_ptr<VYRObj> object) {
  if (!object) return {nullptr, false};
  const uint32_t handle = object->Handle();
  if (VYRObj* existing = Find(handle)) return {existing, false};
  // Handles 5 and 286 both land in bucket 5, so entries still need their full handle compared.
  auto& bucket = mBuckets[handle % kBuckets];
  if (!bucket) bucket = std::make_unique<std::vector<Entry>>();
  bucket->reserve(bucket->size() + 1);  // so that the push cannot throw after the release
  object->SetOwningTree(this);
  VYRObj* stored = object.release();
  bucket->push_back(Entry{handle, stored});
  ++mCount;
  return {stored, true};
}

VYRObj* ObjList::Find(uint32_t handle) const {
  const auto& bucket = mBuckets[handle % kBuckets];
  if (!bucket) return nullptr;
  for (const Entry& e : *bucket) {
    if (e.handle == handle) return e.object;
  }
  return nullptr;
}

void ObjList::const_iterator::SkipEmpty() {
  // Stops on an entry or at bucket kBuckets with index 0, the exact state end() holds.
  while (mBucket < kBuckets &&
         (!mList->mBuckets[mBucket] || mIndex >= mList->mBuckets[mBucket]->size())) {
    ++mBucket;
    mIndex = 0;
  }
}

ObjList::const_iterator& ObjList::const_iterator::operator++() {
  ++mIndex;
  SkipEmpty();
  return *this;
}
