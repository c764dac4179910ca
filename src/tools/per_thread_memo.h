// A per-thread memo in front of a process-wide registry whose records, once created, stay at
// one address until the process ends: a thread that has found a key before finds it again
// without the registry's lock, so requests on many threads write nothing shared to find their
// record. Tag tells registries apart; a slot holds the last key of its hash.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

template <class Tag, class T, size_t kSlots = 32>
class PerThreadMemo {
 public:
  // The record of key, from the memo or, the first time on this thread, from find (which takes
  // the registry's lock and never returns null).
  template <class Find>
  static T* Get(uint32_t key, Find&& find) {
    Slot& slot = Slots()[key % kSlots];
    if (slot.record && slot.key == key) return slot.record;
    T* record = find(key);
    slot.key = key;
    slot.record = record;
    return record;
  }

 private:
  struct Slot {
    uint32_t key = 0;
    T* record = nullptr;
  };
  static std::array<Slot, kSlots>& Slots() {
    thread_local std::array<Slot, kSlots> slots{};
    return slots;
  }
};
