// How the other subsystems read a device's tree: TreeReader is the read interface,
// TranslationTree the shared, reference-counted holder whose operations each take its read
// lock, TranslationTreeReader and TranslationTreeIterator hold the read lock for their whole
// life. A published tree never changes; a reload publishes a new TranslationTree.
//
// Readers and iterators keep the TranslationTree itself alive, so its lock outlives them; they
// must be destroyed on the thread that made them (the lock counts readers per thread).
#pragma once

#include <cstdint>

#include "tools/rwlock.h"
#include "tools/translatoridentity.h"
#include "tools/utils/refptr.h"
#include "tools/zrstring.h"
#include "vyr/tree/objlist.h"

// The read interface of a tree, over the tree itself without locking. On a cache line of its own:
// every statement reads the tree pointer, and in a TranslationTree it would otherwise share a
// line with the reference count that every request writes.
class alignas(64) TreeReader {
 public:
  explicit TreeReader(const RefPtr<ObjList>& tree);
  TreeReader(const TreeReader&) = delete;
  TreeReader& operator=(const TreeReader&) = delete;
  virtual ~TreeReader();

  // True and the object when the handle is in the tree; false leaves out untouched.
  virtual bool Find(uint32_t handle, VYRObj*& out) const;
  virtual bool Contains(uint32_t handle) const;
  virtual uint32_t Count() const;
  // A reference into the tree, valid while the reader lives.
  virtual const ZRString& Name() const;

  // The object, or null.
  VYRObj* Find(uint32_t handle) const;

  const RefPtr<ObjList>& Tree() const { return mTree; }

 private:
  RefPtr<ObjList> mTree;
};

// The published holder of a device's tree. Its TreeReader operations each take the read lock;
// the write side is never taken for trees.
class TranslationTree : public RefBase, public TreeReader, public TranslatorIdentity {
 public:
  explicit TranslationTree(const RefPtr<ObjList>& tree);

  using TreeReader::Find;
  bool Find(uint32_t handle, VYRObj*& out) const override;
  bool Contains(uint32_t handle) const override;
  uint32_t Count() const override;
  const ZRString& Name() const override;

  Win32::ReadWriteLock& Lock() const { return mLock; }

 private:
  mutable Win32::ReadWriteLock mLock;
};

// Holds the tree's read lock from construction to destruction and reads without further
// locking (the lock is recursive, so the holder's own operations may still be called).
class TranslationTreeReader : public TreeReader {
 public:
  explicit TranslationTreeReader(const IRefPtr<TranslationTree>& tree);
  ~TranslationTreeReader() override;

  const IRefPtr<TranslationTree>& Holder() const { return mHolder; }

 private:
  IRefPtr<TranslationTree> mHolder;
  Win32::ReadWriteLock::ReadAcquire mRead;
};

// Visits every object of the tree once, in the tree's fixed order (ObjList::const_iterator),
// holding the read lock while it lives:
//   for (TranslationTreeIterator it(tree); it.Next();) use(it.Handle(), it.Object());
class TranslationTreeIterator {
 public:
  explicit TranslationTreeIterator(const IRefPtr<TranslationTree>& tree);
  TranslationTreeIterator(const TranslationTreeIterator&) = delete;
  TranslationTreeIterator& operator=(const TranslationTreeIterator&) = delete;
  virtual ~TranslationTreeIterator();

  // Moves to the next object; false past the last.
  bool Next();
  // The current object; valid after a Next that answered true.
  uint32_t Handle() const { return mCurrent->handle; }
  VYRObj* Object() const { return mCurrent->object; }

 private:
  IRefPtr<TranslationTree> mHolder;
  Win32::ReadWriteLock::ReadAcquire mRead;
  ObjList::const_iterator mCurrent;
  bool mStarted = false;
};
