#include "xlvyr/logs/save_thread.h"

#include "xlvyr/logs/log_buffer.h"

namespace XLVYR {

LogBufferSaveThread::LogBufferSaveThread(LogBuffer& buffer, std::shared_ptr<SaveThreadWaits> waits)
    : mBuffer(buffer), mWaits(waits ? std::move(waits) : std::make_shared<SaveThreadWaits>()) {
  mPending.reserve(11);
  Start();
}

LogBufferSaveThread::~LogBufferSaveThread() = default;

void LogBufferSaveThread::RequestSave(LogKey key) {
  {
    std::lock_guard<std::mutex> hold(mQueueLock);
    mPending.insert(key);
  }
  mWakeup.Set();
}

std::vector<LogKey> LogBufferSaveThread::TakePending() {
  std::lock_guard<std::mutex> hold(mQueueLock);
  std::vector<LogKey> keys(mPending.begin(), mPending.end());
  mPending.clear();
  return keys;
}

void LogBufferSaveThread::Stop() {
  mStop = true;
  mStopEvent.Set();
  mWakeup.Set();
  mWaits->Stopping();
  Wait(30000);
}

uint32_t LogBufferSaveThread::Run() {
  while (!mStop) {
    std::vector<LogKey> keys;
    try {
      mWaits->WaitForWork(mWakeup, SaveThreadWaits::kIdleWakeupMs);
      if (mStop) break;
      mWaits->Batch(mStopEvent, SaveThreadWaits::kBatchMs);
      if (mStop) break;
      keys = TakePending();
      if (keys.empty()) continue;
      mBuffer.SavePass(keys, *mWaits);
    } catch (...) {
      // The thread never ends on an error, and the keys of a broken pass are queued again:
      // a recorder left unsaved would otherwise wait for its next change to be saved.
      try {
        for (const LogKey key : keys) RequestSave(key);
      } catch (...) {
      }
    }
  }
  return 0;
}

}  // namespace XLVYR
