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

// True and the record when the table holds the id. The table is read on first use; an id it
// lacks makes it read again, at most once per refresh period of the configuration database.
bool LookupTranslator(uint16_t id, TranslatorRecord& out);

// Replaces the row source and the re-read period in seconds (null: the configuration database
// and its refresh period) and forgets the table read so far.
void SetTranslatorRowSource(TranslatorRowSource source,
                            std::function<double()> periodSeconds = nullptr);

}  // namespace XL
