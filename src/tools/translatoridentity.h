// The identity of a loaded tree or translation map: a number drawn from one process-wide 64-bit
// counter when the object is made, so that every reload has a new identity, also two made in
// the same millisecond.
#pragma once

#include <cstdint>

class TranslatorIdentity {
 public:
  TranslatorIdentity();
  TranslatorIdentity(const TranslatorIdentity&) = default;
  TranslatorIdentity& operator=(const TranslatorIdentity&) = default;
  virtual ~TranslatorIdentity() = default;

  uint64_t Identity() const { return mIdentity; }
  bool SameIdentity(const TranslatorIdentity& other) const { return mIdentity == other.mIdentity; }

 private:
  uint64_t mIdentity;
};
