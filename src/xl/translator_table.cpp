#include "xl/translator_table.h"

#include <mutex>
#include <unordered_map>

#include "nom/nom.h"
#include "platform/codepage.h"
#include "platform/com_error.h"
#include "tools/timetext.h"
#include "tools/zrxmsg.h"

namespace XL {

namespace {

// The rows of the configuration database's Translator table.
std::vector<TranslatorRow> DatabaseRows() {
  NetworkObjectModel& model = NetworkObjectModel::Instance();
  Platform::Recordset rows = model.ExecuteQuery("SELECT ID,Name,ProtocolID FROM Translator");
  std::vector<TranslatorRow> out;
  try {
    for (; !rows.IsEOF(); rows.MoveNext()) {
      TranslatorRow row;
      row.id = static_cast<uint16_t>(rows.Field(size_t{0}).ToInt16());
      row.name = ZRString(std::string_view(Platform::Utf8ToCp1252(rows.Field(size_t{1}).ToText())));
      row.protocolId = static_cast<uint16_t>(rows.Field(size_t{2}).ToInt16());
      out.push_back(row);
    }
  } catch (const Platform::ComError& e) {
    throw ZRXmsg(ComErrorText(e));
  }
  return out;
}

double DatabaseRefreshSeconds() {
  return NetworkObjectModel::Instance().RefreshPeriodMs() / 1000.0;
}

struct TranslatorTable {
  std::mutex lock;
  TranslatorRowSource source = DatabaseRows;
  std::function<double()> periodSeconds = DatabaseRefreshSeconds;
  bool loaded = false;
  double loadedAt = 0;
  std::unordered_map<uint16_t, TranslatorRecord> records;

  // Reads the rows into a local table and publishes it only when it is complete.
  void Load() {
    std::unordered_map<uint16_t, TranslatorRecord> fresh;
    for (const TranslatorRow& row : source()) fresh[row.id] = {row.name, row.protocolId};
    records.swap(fresh);
    loaded = true;
    loadedAt = MonotonicSeconds();
  }
};

TranslatorTable& Table() {
  static TranslatorTable* table = new TranslatorTable;
  return *table;
}

}  // namespace

bool LookupTranslator(uint16_t id, TranslatorRecord& out) {
  TranslatorTable& t = Table();
  std::lock_guard<std::mutex> hold(t.lock);
  if (!t.loaded) t.Load();
  auto it = t.records.find(id);
  if (it == t.records.end()) {
    // A translator added to the database later is found without a restart, but the table is
    // read again at most once per refresh period.
    if (MonotonicSeconds() - t.loadedAt < t.periodSeconds()) return false;
    t.Load();
    it = t.records.find(id);
    if (it == t.records.end()) return false;
  }
  out = it->second;
  return true;
}

void SetTranslatorRowSource(TranslatorRowSource source, std::function<double()> periodSeconds) {
  TranslatorTable& t = Table();
  std::lock_guard<std::mutex> hold(t.lock);
  t.source = source ? std::move(source) : DatabaseRows;
  t.periodSeconds = periodSeconds ? std::move(periodSeconds) : DatabaseRefreshSeconds;
  t.loaded = false;
  t.records.clear();
}

}  // namespace XL
