// The tables of the network object model: an id table that never changes once built, and the
// slot that publishes it together with the change stamps it was loaded under. A new table is
// built completely before it is published; readers see the old table or the new one. Readers
// share no lock with each other (see ShardedLock); only the refresh, which the model runs one
// at a time, publishes.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>

#include "platform/variant.h"
#include "tools/sharded_lock.h"

// Records without texts that readers copy out are copied as they stand; see CopyRecord in
// nom_records.h for those that are.
template <class Record>
void CopyRecord(const Record& from, Record& to) {
  to = from;
}

// The bucket count of a table for the row count of its change check; 11 for an empty table.
uint32_t ChooseBucketCount(int32_t rowCount);

template <class Record>
struct NOMMap {
  explicit NOMMap(int32_t rowCount) : bucketCount(ChooseBucketCount(rowCount)) {
    records.rehash(bucketCount);
  }
  uint32_t bucketCount;
  // The id itself is the hash; a later row with the same id replaces the earlier record.
  std::unordered_map<int32_t, Record> records;
  // The rows the table was built from, where the change check compares that (security).
  uint32_t rowCount = 0;
};

// The last maxima of the LastUpdate columns that a table's change check reads (one or two).
using NOMStamps = std::array<Platform::Variant, 2>;

// What a table's change check found: whether the table changed, the row count that sizes its
// new table, and the stamps that go with it.
struct NOMCheck {
  bool changed = false;
  int32_t rows = 0;
  NOMStamps stamps;
};

template <class Record>
class NOMTableSlot {
 public:
  using Map = NOMMap<Record>;

  NOMTableSlot() : mTable(std::make_shared<const Map>(0)) {}

  // Copies the record of the id into out; false, leaving out alone, when there is none.
  bool Find(int32_t id, Record& out) const {
    ShardedLock::ReadGuard hold(mLock);
    const auto it = mTable->records.find(id);
    if (it == mTable->records.end()) return false;
    CopyRecord(it->second, out);
    return true;
  }

  // For the refreshing thread only, which is also the only one that publishes.
  const Map& Current() const { return *mTable; }
  const NOMStamps& Stamps() const { return mStamps; }

  // The old table goes outside the lock, once no reader can still be inside it.
  void Publish(std::shared_ptr<const Map> table, NOMStamps stamps) {
    {
      ShardedLock::WriteGuard hold(mLock);
      std::swap(mTable, table);
      std::swap(mStamps, stamps);
    }
  }

 private:
  ShardedLock mLock;
  std::shared_ptr<const Map> mTable;
  NOMStamps mStamps;
};
