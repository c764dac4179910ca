#include "xl/translator_table.h"

#include <mutex>
#include <unordered_map>

#include "tools/zrxmsg.h"

namespace XL {

namespace {

struct TranslatorTable {
  std::mutex lock;
  TranslatorRowSource source;
  bool loaded = false;
  std::unordered_map<uint16_t, TranslatorRecord> records;
};

TranslatorTable& Table() {
  static TranslatorTable* table = new TranslatorTable;
  return *table;
}

}  // namespace

bool LookupTranslator(uint16_t id, TranslatorRecord& out) {
  TranslatorTable& t = Table();
  std::lock_guard<std::mutex> hold(t.lock);
  if (!t.loaded) {
    if (!t.source) throw ZRXmsg("Translator table unavailable");
    std::unordered_map<uint16_t, TranslatorRecord> records;
    for (const TranslatorRow& row : t.source()) records[row.id] = {row.name, row.protocolId};
    // Published only when complete.
    t.records.swap(records);
    t.loaded = true;
  }
  const auto it = t.records.find(id);
  if (it == t.records.end()) return false;
  out = it->second;
  return true;
}

void SetTranslatorRowSource(TranslatorRowSource source) {
  TranslatorTable& t = Table();
  std::lock_guard<std::mutex> hold(t.lock);
  t.source = std::move(source);
  t.loaded = false;
  t.records.clear();
}

}  // namespace XL
