// The log buffer: the process-wide registry of log recorders, one per log register of every
// device, created on first use and restored from its files; the position table of their next
// record numbers; and the save thread that saves changed recorders in the background.
//
// Locks: the registry is split into shards by key, each with its own lock, which guards only
// its map and is never held during file work or while waiting for a recorder; each recorder's
// own lock guards the recorder. Appends to the logs of different devices so take no lock in
// common: a recorder already queued for the save thread is not queued again, the position table
// takes its number without its lock, and the save thread, once made, is reached without one. A
// recorder that is being created or closed is marked busy, and a finder of the same key waits
// until that has ended, so that no two recorders of one log ever exist and no recorder restores
// files still being written.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tools/trace.h"
#include "tools/utils/refptr.h"
#include "tools/zrstring.h"
#include "vyr/tree/translationtree.h"
#include "xlvyr/logs/buf_recorder.h"
#include "xlvyr/logs/log_files.h"
#include "xlvyr/logs/log_position.h"
#include "xlvyr/logs/save_thread.h"

class DUQType;

namespace XLVYR {

class LogBuffer {
 public:
  using LogPosition = XLVYR::LogPosition;

  // The process-wide log buffer over GetLogDirectory; created on first call, never destroyed.
  static LogBuffer& Instance();

  // A log buffer of its own over logDirectory (tests, tools). waits replaces the save thread's
  // clock and waits (null: the real ones). Its save thread is stopped when it is destroyed.
  explicit LogBuffer(const ZRString& logDirectory,
                     std::shared_ptr<SaveThreadWaits> waits = nullptr);
  ~LogBuffer();
  LogBuffer(const LogBuffer&) = delete;
  LogBuffer& operator=(const LogBuffer&) = delete;

  // The records of the range argument, in its arena; "Not Available" (code 5) when the handle
  // has no recorder.
  DUQType* GetLogs(const ZRString& translatorName, int32_t deviceId, uint32_t handle,
                   const IRefPtr<TranslationTree>& tree, DUQType* argument);
  // The next record number as an UnsignedType in the argument's arena; 0 without a recorder.
  DUQType* GetLogPosition(const ZRString& translatorName, int32_t deviceId, uint32_t handle,
                          const IRefPtr<TranslationTree>& tree, DUQType* argument);
  // One value (an event for event logs); false when an event log refused a duplicate. Raises
  // "Unknown log register: <recorder id>" when the handle has no recorder.
  bool Append(const ZRString& translatorName, int32_t deviceId, uint32_t handle,
              const IRefPtr<TranslationTree>& tree, DUQType* value, double time);
  // One record of several values (one per channel, null allowed).
  bool Append(const ZRString& translatorName, int32_t deviceId, uint32_t handle,
              const IRefPtr<TranslationTree>& tree, double time,
              const std::vector<DUQType*>& values, uint32_t auxValueLow, uint32_t auxValueHigh,
              uint32_t auxChannel);
  void Clear(const ZRString& translatorName, int32_t deviceId, uint32_t handle,
             const IRefPtr<TranslationTree>& tree);
  // Saves the recorder at once, stores its next number and drops it; nothing when the log has
  // no recorder. When the save fails the recorder stays (and is queued), so nothing is lost.
  void CleanupRecorder(int32_t deviceId, uint32_t handle);
  static bool IsLogRegister(const IRefPtr<TranslationTree>& tree, uint32_t handle);

  // The recorder of the log, created (and restored) when it is not held yet; null when the
  // handle has no usable recorder. Lock the recorder's Lock() to use it, and find it again when
  // it is then Retired() (CleanupRecorder dropped it meanwhile).
  IRefPtr<BufRecorder> FindRecorder(const ZRString& translatorName, int32_t deviceId,
                                    uint32_t handle, const IRefPtr<TranslationTree>& tree);
  // After a change of the recorder, called with its lock held: stores its next number and
  // queues it for the save thread (created on first need).
  void NotifyChanged(BufRecorder& recorder);

  // One save pass over the keys: each recorder still held is saved once, then the position
  // file is rewritten. The save thread runs it; tests and tools may too.
  void SavePass(const std::vector<LogKey>& keys, SaveThreadWaits& report);
  // A pass over every recorder held (tools, and the ends of tests); report hears of each save.
  void SaveAll(SaveThreadWaits* report = nullptr);

  LogPosition& Position() { return *mPosition; }
  const ZRString& Directory() const { return mDirectory; }
  size_t RecorderCount() const;
  Diagnostic::Trace& Trace() { return *mTrace; }

 private:
  // Runs work on the log's recorder under its lock (null: the log has none).
  template <class Work>
  auto WithRecorder(const ZRString& translatorName, int32_t deviceId, uint32_t handle,
                    const IRefPtr<TranslationTree>& tree, Work work);
  void ReportSaveFailure(LogKey key, const ZRString& text);

  // One part of the registry, on cache lines of its own.
  struct alignas(64) Shard {
    mutable std::mutex lock;
    std::condition_variable busyEnded;
    std::unordered_map<LogKey, IRefPtr<BufRecorder>> recorders;
    std::unordered_set<LogKey> busy;  // being created or closed
  };
  static constexpr uint32_t kShards = 64;
  // The logs of one handle on consecutive devices fall into different shards.
  Shard& ShardOf(LogKey key) const {
    const uint32_t mix = (LogKeyHandle(key) * 0x9E3779B1u) >> 26;
    return mShards[(static_cast<uint32_t>(LogKeyDevice(key)) ^ mix) % kShards];
  }

  ZRString mDirectory;
  std::unique_ptr<Diagnostic::Trace> mTrace;
  std::unique_ptr<Shard[]> mShards;
  std::unique_ptr<LogPosition> mPosition;
  std::shared_ptr<SaveThreadWaits> mWaits;
  std::mutex mCreationLock;
  IRefPtr<LogBufferSaveThread> mSaveThread;
  std::atomic<LogBufferSaveThread*> mSaveThreadMade{nullptr};  // once made, never replaced
  std::mutex mFailureLock;
  std::unordered_set<LogKey> mFailing;  // keys whose last save failed (reported once)
};

}  // namespace XLVYR
