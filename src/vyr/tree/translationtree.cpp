/*
 * Gives read access to an object tree, either without locking, with the read lock taken for each
 * call, or with it held for an object's whole life. TranslationTree's overrides lock and then call
 * the TreeReader version by its qualified name; a plain call would dispatch back to the override
 * and recurse. The long-lived reader and the iterator store the holder before they lock it, so the
 * lock is released while its owner still exists.
 */
#include "vyr/tree/translationtree.h"

namespace {

// A holder of no tree reads as an empty tree.
RefPtr<ObjList> NonNull(const RefPtr<ObjList>& tree) {
  return tree.Get() ? tree : RefPtr<ObjList>(new ObjList());
}

}  // namespace

TreeReader::TreeReader(const RefPtr<ObjList>& tree) : mTree(NonNull(tree)) {}

TreeReader::~TreeReader() = default;

bool TreeReader::Find(uint32_t handle, VYRObj*& out) const {
  VYRObj* found = mTree->Find(handle);
  if (!found) return false;
  out = found;
  return true;
}

bool TreeReader::Contains(uint32_t handle) const {
  return mTree->Contains(handle);
}

uint32_t TreeReader::Count() const {
  return mTree->Count();
}

const ZRString& TreeReader::Name() const {
  return mTree->Name();
}

VYRObj* TreeReader::Find(uint32_t handle) const {
  VYRObj* found = nullptr;
  // Calls the virtual Find, so on a TranslationTree this form locks too. A miss leaves found at
  // null.
  Find(handle, found);
  return found;
}

TranslationTree::TranslationTree(const RefPtr<ObjList>& tree) : TreeReader(tree) {}

bool TranslationTree::Find(uint32_t handle, VYRObj*& out) const {
  Win32::ReadWriteLock::ReadAcquire read(mLock);
  return TreeReader::Find(handle, out);
}

bool TranslationTree::Contains(uint32_t handle) const {
  Win32::ReadWriteLock::ReadAcquire read(mLock);
  return TreeReader::Contains(handle);
}

uint32_t TranslationTree::Count() const {
  Win32::ReadWriteLock::ReadAcquire read(mLock);
  return TreeReader::Count();
}

const ZRString& TranslationTree::Name() const {
  Win32::ReadWriteLock::ReadAcquire read(mLock);
  return TreeReader::Name();
}

TranslationTreeReader::TranslationTreeReader(const IRefPtr<TranslationTree>& tree)
    : TreeReader(tree->Tree()), mHolder(tree), mRead(tree->Lock()) {}

// Members go in reverse order: the read lock first, then the holder.
TranslationTreeReader::~TranslationTreeReader() = default;

TranslationTreeIterator::TranslationTreeIterator(const IRefPtr<TranslationTree>& tree)
    : mHolder(tree), mRead(tree->Lock()), mCurrent(tree->Tree()->begin()) {}

TranslationTreeIterator::~TranslationTreeIterator() = default;

// The iterator starts on the first object, so the first call must not advance. With two objects
// the answers are true, true, false, and later calls stay false.
bool TranslationTreeIterator::Next() {
  const ObjList::const_iterator end = mHolder->Tree()->end();
  if (mStarted && !(mCurrent == end)) ++mCurrent;
  mStarted = true;
  return !(mCurrent == end);
}
