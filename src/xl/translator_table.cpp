#include "xl/translator_table.h"

#include <atomic>
#include <mutex>
#include <unordered_map>

#include "nom/nom.h"
#include "platform/codepage.h"
#include "platform/com_error.h"
#include "tools/read_mostly.h"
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

using Records = std::unordered_map<uint16_t, TranslatorRecord>;

Records ToRecords(const std::vector<TranslatorRow>& rows) {
  Records records;
  for (const TranslatorRow& row : rows) records[row.id] = {row.name, row.protocolId};
  return records;
}

bool SameRecords(const Records& a, const Records& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [id, record] : a) {
    const auto it = b.find(id);
    if (it == b.end() || it->second.protocolId != record.protocolId ||
        it->second.name.View() != record.name.View())
      return false;
  }
  return true;
}

// Look-ups read the published table without a lock. The rows are read with no lock held that a
// look-up of a known id takes; mConfig guards only the source, the clock and their generation.
class TranslatorTable {
 public:
  const TranslatorRecord* Lookup(uint16_t id) {
    const Records* records = mRecords.Get();
    if (!records) records = FirstRead();
    if (const TranslatorRecord* found = Find(*records, id)) return found;
    // A translator added to the database later is found without a restart; a missing id reads
    // the table at most once a second, whatever else the process does.
    if (!ClaimMissRead()) return nullptr;
    return Find(*MissRead(records), id);
  }

  void Reset(TranslatorRowSource source, std::function<double()> clock) {
    std::lock_guard<std::mutex> hold(mConfig);
    mSource = source ? std::move(source) : DatabaseRows;
    mClock = clock ? std::move(clock) : MonotonicSeconds;
    ++mGeneration;
    mRecords.Clear();
  }

 private:
  struct Config {
    TranslatorRowSource source;
    std::function<double()> clock;
    uint64_t generation;
  };

  static const TranslatorRecord* Find(const Records& records, uint16_t id) {
    const auto it = records.find(id);
    return it == records.end() ? nullptr : &it->second;
  }

  Config CurrentConfig() {
    std::lock_guard<std::mutex> hold(mConfig);
    return {mSource, mClock, mGeneration};
  }

  // The first read: there is nothing to answer before it, so look-ups wait for it.
  const Records* FirstRead() {
    std::lock_guard<std::mutex> hold(mFirstRead);
    for (;;) {
      if (const Records* records = mRecords.Get()) return records;
      const Config config = CurrentConfig();
      Records fresh = ToRecords(config.source());
      std::lock_guard<std::mutex> holdConfig(mConfig);
      // A reset while the rows were read: read again from the new source.
      if (mGeneration != config.generation) continue;
      mLastRead.store(config.clock(), std::memory_order_relaxed);
      mRecords.Publish(std::move(fresh));
      return mRecords.Get();
    }
  }

  // True for the one caller that may read the table now.
  bool ClaimMissRead() {
    const double now = CurrentConfig().clock();
    double last = mLastRead.load(std::memory_order_relaxed);
    if (now - last < kTranslatorMissReloadSeconds) return false;
    return mLastRead.compare_exchange_strong(last, now, std::memory_order_relaxed);
  }

  // Reads the rows aside and publishes them whole when they differ from what was read before
  // (the same rows keep the table, so that tables are kept only when the database changed).
  const Records* MissRead(const Records* before) {
    const Config config = CurrentConfig();
    Records fresh = ToRecords(config.source());
    if (SameRecords(fresh, *before)) return before;
    std::lock_guard<std::mutex> hold(mConfig);
    if (mGeneration == config.generation) mRecords.PublishIf(before, std::move(fresh));
    const Records* now = mRecords.Get();
    return now ? now : before;
  }

  std::mutex mConfig;
  TranslatorRowSource mSource = DatabaseRows;
  std::function<double()> mClock = MonotonicSeconds;
  uint64_t mGeneration = 0;
  std::mutex mFirstRead;
  ReadMostly<Records> mRecords;
  std::atomic<double> mLastRead{0};
};

TranslatorTable& Table() {
  static TranslatorTable* table = new TranslatorTable;
  return *table;
}

}  // namespace

bool LookupTranslator(uint16_t id, TranslatorRecord& out) {
  const TranslatorRecord* found = Table().Lookup(id);
  if (!found) return false;
  out = *found;
  return true;
}

const TranslatorRecord* FindTranslator(uint16_t id) {
  return Table().Lookup(id);
}

void SetTranslatorRowSource(TranslatorRowSource source, std::function<double()> clock) {
  Table().Reset(std::move(source), std::move(clock));
}

}  // namespace XL
