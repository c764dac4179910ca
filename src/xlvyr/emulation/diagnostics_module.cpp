/*
 * Copies a device's statistics block into value objects that its cache entries point at. One table
 * gives each statistic its label, its number type and its reader; Initialise creates a value per
 * row and binds registers to them by name, after which Update changes the numbers in place without
 * binding again. Update also writes to the block: it clears the refresh sums when the hour
 * changes. The block and the entries belong to the cache, so both methods need its lock held.
 */
#include "xlvyr/emulation/diagnostics_module.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "vyr/tree/registerobj.h"
#include "vyr/typescpp/duqexception.h"
#include "vyr/typescpp/duqscalar.h"

namespace {

using Statistics = XLVYR::CacheStatistics;

constexpr uint64_t kArenaBytes = 4096;
constexpr uint32_t kSecondsPerHour = 3600;

// A count of zero gives 0.0 rather than a division by zero; a sum of 90.0 over 30 gives 3.0.
double Quotient(double sum, uint32_t count) {
  return count == 0 ? 0.0 : sum / static_cast<double>(count);
}

// Readers answer double for both kinds, which holds any 32-bit count exactly, so converting back
// in Show loses nothing.
struct Statistic {
  const char* Label;
  bool Real;  // Float64Type, else UnsignedType
  double (*Read)(const Statistics&);
};

// The reset counter is the module's own; the other values come from the statistics block.
constexpr uint32_t kResetCounter = 14;
// Both constants are row positions in the table and must move with it when a row is added before
// them. Row 14 has a null reader, which Show would call if its ranges took that row in.
constexpr uint32_t kFirstThreadStatistic = 15;

// clang-format off
const Statistic kTable[QEPP_DiaModule::kStatistics] = {
    {"DeviceID", false, [](const Statistics& s) -> double { return s.DeviceID; }},
    {"LastCalcPeriodDevice", true, [](const Statistics& s) { return s.LastCalcPeriodDevice; }},
    {"NumCalcSecDevice", false, [](const Statistics& s) -> double { return s.NumCalcSecDevice; }},
    {"AvgCalcPeriodDevice", true,
     [](const Statistics& s) { return Quotient(s.CalcPeriodSumDevice, s.NumCalcSecDevice); }},
    {"NumCritEntersDevice", false, [](const Statistics& s) -> double { return s.NumCritEntersDevice; }},
    {"NumTryEnterFailsDevice", false,
     [](const Statistics& s) -> double { return s.NumTryEnterFailsDevice; }},
    {"LastHighSpeedCacheUpdateTime", true,
     [](const Statistics& s) { return s.LastHighSpeedCacheUpdateTime; }},
    {"LastHighSpeedCacheUpdatePeriod", true,
     [](const Statistics& s) { return s.LastHighSpeedCacheUpdatePeriod; }},
    {"AvgHighSpeedCacheUpdateRate", true,
     [](const Statistics& s) { return Quotient(s.HighSpeedPeriodSum, s.HighSpeedPeriodCount); }},
    {"AvgHighSpeedCacheUpdateRateOneHourReset", true,
     [](const Statistics& s) {
       return Quotient(s.HighSpeedPeriodSumHour, s.HighSpeedPeriodCountHour);
     }},
    {"LastLowSpeedCacheUpdateTime", true,
     [](const Statistics& s) { return s.LastLowSpeedCacheUpdateTime; }},
    {"LastLowSpeedCacheUpdatePeriod", true,
     [](const Statistics& s) { return s.LastLowSpeedCacheUpdatePeriod; }},
    {"AvgLowSpeedCacheUpdateRate", true,
     [](const Statistics& s) { return Quotient(s.LowSpeedPeriodSum, s.LowSpeedPeriodCount); }},
    {"AvgLowSpeedCacheUpdateRateOneHourReset", true,
     [](const Statistics& s) {
       return Quotient(s.LowSpeedPeriodSumHour, s.LowSpeedPeriodCountHour);
     }},
    {"CacheUpdateStatsReset", false, nullptr},
    {"CalcThreadID", false, [](const Statistics& s) -> double { return s.CalcThreadID; }},
    {"NumCalcThreads", false, [](const Statistics& s) -> double { return s.NumCalcThreads; }},
    {"NumDevicesThisThread", false,
     [](const Statistics& s) -> double { return s.NumDevicesThisThread; }},
    {"LastCalcPeriodThread", true, [](const Statistics& s) { return s.LastCalcPeriodThread; }},
    {"LastCalcTimeStampThread", true,
     [](const Statistics& s) { return s.LastCalcTimeStampThread; }},
    {"NumCalcSecThread", false, [](const Statistics& s) -> double { return s.NumCalcSecThread; }},
    {"AvgCalcPeriodThread", true,
     [](const Statistics& s) { return Quotient(s.CalcPeriodSumThread, s.NumCalcSecThread); }},
    {"LastCPUTimeThread", true, [](const Statistics& s) { return s.LastCPUTimeThread; }},
    {"AvgCPUTimeTotalThread", true,
     [](const Statistics& s) { return Quotient(s.CPUTimeSumThread, s.NumCalcSecThread); }},
    {"NumSecOverflowThread", false,
     [](const Statistics& s) -> double { return s.NumSecOverflowThread; }},
    {"AvgSecOverflowThread", true,
     [](const Statistics& s) { return Quotient(s.SecOverflowSumThread, s.NumSecOverflowThread); }},
    {"NumWaitOverflowThread", false,
     [](const Statistics& s) -> double { return s.NumWaitOverflowThread; }},
    {"NumCritEntersThread", false, [](const Statistics& s) -> double { return s.NumCritEntersThread; }},
    {"NumTryEnterFailsThread", false,
     [](const Statistics& s) -> double { return s.NumTryEnterFailsThread; }},
    {"NumCritBlocksThread", false, [](const Statistics& s) -> double { return s.NumCritBlocksThread; }},
};
// clang-format on

}  // namespace

// An index of 30 or more gives an empty text instead of reading past the table.
const char* QEPP_DiaModule::Label(uint32_t i) {
  return i < kStatistics ? kTable[i].Label : "";
}

bool QEPP_DiaModule::Initialise(uint32_t, const IRefPtr<TranslationTree>& tree) {
  MemoryBlob* arena = NewValueArena(kArenaBytes);
  mNotAvailable = MakeNotAvailable(arena);
  // Outputs start as not available, and those that match no label stay so. The entries must exist
  // before BindOutputs, which looks them up to replace their values.
  for (uint32_t handle : mOutputs) PutOutputEntry(handle, mNotAvailable, false);
  for (uint32_t i = 0; i < kStatistics; ++i) {
    // The type chosen here from Real is the one Show casts back to, so both must go by the same
    // flag.
    mValues[i] = kTable[i].Real ? static_cast<NumericType*>(DUQNew<Float64Type>(arena, 0.0))
                                : static_cast<NumericType*>(DUQNew<UnsignedType>(arena, 0u));
  }
  BindOutputs(tree);
  // Zero stands for no pass yet; Update tests for it.
  mLastHourSecond = 0;
  return true;
}

// Without a tree nothing is bound, but the values exist already, so Update can still run.
void QEPP_DiaModule::BindOutputs(const IRefPtr<TranslationTree>& tree) {
  if (!tree) return;
  std::vector<uint32_t> order(kStatistics);
  for (uint32_t i = 0; i < kStatistics; ++i) order[i] = i;
  // The stable sort keeps table order among labels of equal length, such as LastCalcPeriodDevice
  // and LastCalcPeriodThread, so the binding does not depend on the sort's workings.
  std::stable_sort(order.begin(), order.end(), [](uint32_t a, uint32_t b) {
    return std::strlen(kTable[a].Label) > std::strlen(kTable[b].Label);
  });
  TranslationTreeReader reader(tree);
  std::unordered_set<uint32_t> bound;
  for (uint32_t i : order) {
    // Set-up registers are searched before outputs, and the break below ends the search at the
    // first match, so a label is bound to one register at most.
    for (const std::vector<uint32_t>* list : {&mSetups, &mOutputs}) {
      const auto found = std::find_if(list->begin(), list->end(), [&](uint32_t handle) {
        const auto* reg = dynamic_cast<const RegisterObj*>(reader.Find(handle));
        // A handle that is not a register in the tree, or that a longer label has taken, is passed
        // over.
        return reg != nullptr && !bound.count(handle) && reg->Name().Contains(kTable[i].Label);
      });
      if (found == list->end()) continue;
      bound.insert(*found);
      if (XLVYR::CacheValue* entry = mCache->Find(*found)) entry->Value = mValues[i];
      break;
    }
  }
}

// Covers the rows from first up to but not including end. Initialise must have run, since the
// values are null before it.
void QEPP_DiaModule::Show(uint32_t first, uint32_t end) {
  const Statistics& stats = mCache->Statistics;
  for (uint32_t i = first; i < end; ++i) {
    const double v = kTable[i].Read(stats);
    if (kTable[i].Real) {
      static_cast<Float64Type*>(mValues[i])->setValue(v);
    } else {
      static_cast<UnsignedType*>(mValues[i])->setValue(static_cast<uint32_t>(v));
    }
  }
}

void QEPP_DiaModule::Update() {
  // Shown before the hourly sums are cleared, so the pass that starts a new hour still shows the
  // averages of the hour that ended. If that hour gathered 120.0 over 60 periods, this pass shows
  // 2.0 and the next starts from the cleared sums.
  Show(0, kResetCounter);
  const auto now = static_cast<uint32_t>(GetPassTime());
  // Whole hours are compared, not elapsed time: going from 7199 to 7200 seconds changes the hour
  // from 1 to 2, even though one second has passed.
  if (mLastHourSecond / kSecondsPerHour != now / kSecondsPerHour) {
    Statistics& stats = mCache->Statistics;
    if (mLastHourSecond == 0) {  // the first pass: the all-time averages count from here
      stats.HighSpeedPeriodSum = 0.0;
      stats.HighSpeedPeriodCount = 0;
      stats.LowSpeedPeriodSum = 0.0;
      stats.LowSpeedPeriodCount = 0;
    }
    stats.HighSpeedPeriodSumHour = 0.0;
    stats.HighSpeedPeriodCountHour = 0;
    stats.LowSpeedPeriodSumHour = 0.0;
    stats.LowSpeedPeriodCountHour = 0;
    // The value object is itself the counter, with no copy elsewhere. The first pass counts too
    // when its time lies beyond hour 0, so the counter then starts at 1.
    auto* resets = static_cast<UnsignedType*>(mValues[kResetCounter]);
    resets->setValue(resets->value() + 1);
    // Moves on only when the hour changes, so it holds the first pass time of the current hour,
    // which is enough for the comparison above.
    mLastHourSecond = now;
  }
  Show(kFirstThreadStatistic, kStatistics);
  const double passTime = GetPassTime();
  for (uint32_t handle : mOutputs) {
    // Setting a value in place leaves its entry's time alone, so the time is stamped here, on
    // unbound outputs as well.
    if (XLVYR::CacheValue* entry = mCache->Find(handle)) entry->Time = passTime;
  }
}
