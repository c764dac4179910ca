// The save thread of the log buffer: it waits until recorders changed, lets the changes of the
// next ten seconds join the batch, then saves each changed recorder once and rewrites the log
// position file. Its waits go through SaveThreadWaits, so tests drive the passes themselves.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "tools/win32.h"
#include "tools/win32_thread.h"
#include "xlvyr/logs/log_files.h"

namespace XLVYR {

class LogBuffer;

// The clock and the waits of the save thread, and what it reports of each pass.
class SaveThreadWaits {
 public:
  static constexpr uint32_t kIdleWakeupMs = 60000;
  static constexpr uint32_t kBatchMs = 10000;

  virtual ~SaveThreadWaits() = default;
  // Waits for work for at most timeoutMs; a time-out counts like a wake-up.
  virtual void WaitForWork(Win32::Event& wakeup, uint32_t timeoutMs) { wakeup.Wait(timeoutMs); }
  // The batching pause; ends early when the thread is stopped.
  virtual void Batch(Win32::Event& stop, uint32_t ms) { stop.Wait(ms); }
  // Called when the thread is asked to stop, so that a wait of its own ends too.
  virtual void Stopping() {}
  // After each recorder's save of a pass, and after each pass that had work.
  virtual void Saved(LogKey, bool /*succeeded*/) {}
  virtual void PassEnded() {}
};

class LogBufferSaveThread : public Win32::MTAThread {
 public:
  // Starts at once. waits may be null (the real clock).
  LogBufferSaveThread(LogBuffer& buffer, std::shared_ptr<SaveThreadWaits> waits);
  ~LogBufferSaveThread() override;

  // Queues the key (at most once) and wakes the thread.
  void RequestSave(LogKey key);
  // Takes the queued keys.
  std::vector<LogKey> TakePending();
  // Ends the loop and waits for the thread; the process-wide thread is never stopped.
  void Stop();

 protected:
  uint32_t Run() override;

 private:
  LogBuffer& mBuffer;
  std::shared_ptr<SaveThreadWaits> mWaits;
  std::mutex mQueueLock;
  Win32::Event mWakeup{false, false};
  Win32::Event mStopEvent{true, false};
  std::unordered_set<LogKey> mPending;
  std::atomic<bool> mStop{false};
};

}  // namespace XLVYR
