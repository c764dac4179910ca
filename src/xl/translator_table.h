// The process-wide translator table: translator id -> name and protocol id, read from the
// configuration database's Translator table on first use.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "tools/zrstring.h"

namespace XL {

struct TranslatorRecord {
  ZRString name;
  uint16_t protocolId = 0;
};

struct TranslatorRow {
  uint16_t id = 0;
  ZRString name;
  uint16_t protocolId = 0;
};

// Where the rows come from; a failure is a ZRXmsg that reaches the caller of the lookup.
using TranslatorRowSource = std::function<std::vector<TranslatorRow>()>;

// True and the record when the table holds the id. The table is read on first use (look-ups wait
// for that first read only); an id it lacks makes it read again, at most once a second, outside
// anything that look-ups wait for: other look-ups go on with the table published before, and
// the new table is published whole once it is read.
bool LookupTranslator(uint16_t id, TranslatorRecord& out);
// The same look-up without a copy: the record, valid for the life of the process (a table once
// published is never freed), or null.
const TranslatorRecord* FindTranslator(uint16_t id);

// The shortest time in seconds between two reads of the table for a missing id.
constexpr double kTranslatorMissReloadSeconds = 1.0;

// Replaces the row source and the clock in seconds that paces the re-reads (null: the
// configuration database and the monotonic clock) and forgets the table read so far.
void SetTranslatorRowSource(TranslatorRowSource source, std::function<double()> clock = nullptr);

}  // namespace XL
