/*
 * Numbers new objects from an atomic counter, so concurrent constructions get different
 * identities.
 */
#include "tools/translatoridentity.h"

#include <atomic>

namespace {

std::atomic<uint64_t>& Generation() {
  static std::atomic<uint64_t>* counter = new std::atomic<uint64_t>(0);
  return *counter;
}

}  // namespace

// fetch_add returns the old value, so the first identity is 1.
TranslatorIdentity::TranslatorIdentity()
    : mIdentity(Generation().fetch_add(1, std::memory_order_relaxed) + 1) {}
