// Reference counting and the owning pointers that are the ownership convention of the system:
// IRefPtr<T> for RefBase objects, RefPtr<T> and RefAry<T> for plain objects and new[] arrays
// shared through a counted adapter, MemArray<T> for a scoped, unshared new[] buffer.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

class RefBase {
 public:
  RefBase() = default;
  RefBase(const RefBase&) : mRefs(0) {}  // a copy is a new object with owners of its own
  RefBase& operator=(const RefBase&) { return *this; }
  virtual ~RefBase() = default;

  virtual int32_t AddRef() { return mRefs.fetch_add(1, std::memory_order_relaxed) + 1; }
  virtual int32_t Release() {
    const int32_t now = mRefs.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (now == 0) delete this;
    return now;
  }

  int32_t RefCount() const { return mRefs.load(std::memory_order_relaxed); }

 private:
  std::atomic<int32_t> mRefs{0};
};

template <class T>
class IRefPtr {
 public:
  IRefPtr() = default;
  IRefPtr(T* p) : mP(p) {  // NOLINT: implicit from a new object, as callers hand pointers over
    if (mP) mP->AddRef();
  }
  IRefPtr(const IRefPtr& o) : mP(o.mP) {
    if (mP) mP->AddRef();
  }
  template <class U>
  IRefPtr(const IRefPtr<U>& o) : mP(o.Get()) {  // NOLINT: upcast
    if (mP) mP->AddRef();
  }
  virtual ~IRefPtr() {
    if (mP) mP->Release();
  }

  IRefPtr& operator=(const IRefPtr& o) { return Assign(o.mP); }
  IRefPtr& operator=(T* p) { return Assign(p); }

  T* Get() const { return mP; }
  T* operator->() const { return mP; }
  T& operator*() const { return *mP; }
  explicit operator bool() const { return mP != nullptr; }
  bool operator!() const { return mP == nullptr; }
  bool operator==(const IRefPtr& o) const { return mP == o.mP; }

 private:
  // The new target is referenced before the old one is dropped: the old target may be the only
  // owner of the new one.
  IRefPtr& Assign(T* p) {
    if (p == mP) return *this;
    if (p) p->AddRef();
    T* old = mP;
    mP = p;
    if (old) old->Release();
    return *this;
  }

  T* mP = nullptr;
};

namespace refptr_detail {

template <class T, bool Array>
class Adapter : public RefBase {
 public:
  explicit Adapter(T* p) : mP(p) {}
  ~Adapter() override {
    if constexpr (Array)
      delete[] mP;
    else
      delete mP;
  }
  T* mP;
};

template <class T, bool Array>
class Shared {
 public:
  using AdapterType = Adapter<T, Array>;

  // A holder always owns an adapter, even of a null pointer.
  explicit Shared(T* p = nullptr) : mA(new AdapterType(p)) { mA->AddRef(); }
  Shared(const Shared& o) : mA(o.mA) {
    if (mA) mA->AddRef();
  }
  ~Shared() {
    if (mA) mA->Release();
  }
  Shared& operator=(const Shared& o) {
    if (o.mA == mA) return *this;
    if (o.mA) o.mA->AddRef();
    AdapterType* old = mA;
    mA = o.mA;
    if (old) old->Release();
    return *this;
  }

  T* Get() const { return mA ? mA->mP : nullptr; }
  int32_t RefCount() const { return mA ? mA->RefCount() : 0; }

 protected:
  AdapterType* mA;
};

}  // namespace refptr_detail

template <class T>
class RefPtr : public refptr_detail::Shared<T, false> {
 public:
  using Adapter = refptr_detail::Adapter<T, false>;
  using refptr_detail::Shared<T, false>::Shared;
  T* operator->() const { return this->Get(); }
  T& operator*() const { return *this->Get(); }
};

template <class T>
class RefAry : public refptr_detail::Shared<T, true> {
 public:
  using Adapter = refptr_detail::Adapter<T, true>;
  using refptr_detail::Shared<T, true>::Shared;
  T& operator[](size_t i) const { return this->Get()[i]; }
};

template <class T>
class MemArray {
 public:
  explicit MemArray(size_t n) : mP(n ? new T[n] : nullptr) {}
  struct Adopt {};
  // Takes over a buffer that came from new[].
  MemArray(T* adopted, Adopt) : mP(adopted) {}
  MemArray(const MemArray&) = delete;
  MemArray& operator=(const MemArray&) = delete;
  virtual ~MemArray() { delete[] mP; }

  virtual T* Get() const { return mP; }

 private:
  T* mP;
};
