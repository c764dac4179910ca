/*
 * Each public call becomes work on one recorder, found by device and handle: Guarded translates
 * failures, and WithRecorder gets the recorder from FindRecorder and runs the work under its lock.
 * Appends and clears end in NotifyChanged, which publishes the next record number and queues the
 * key; SavePass later writes the queued recorders and then the position file. A shard's busy set
 * keeps creation and closing of one log apart. CleanupRecorder retires a recorder under its lock,
 * which tells a thread still holding the old pointer to look the log up again.
 */
#include "xlvyr/logs/log_buffer.h"

#include "vyr/typescpp/duqtypes.h"

namespace XLVYR {

namespace {

constexpr uint32_t kLogRegisterClass = 30;
constexpr uint32_t kEventLogRegisterClass = 31;

// The one translation of the failures of every public operation.
template <class Work>
auto Guarded(const char* unknownText, Work work) {
  try {
    return work();
  } catch (const Platform::ComError& e) {
    throw ZRXmsg(ComErrorText(e));
  } catch (const ZRXmsg&) {
    // Passed on unchanged, so that a text raised inside the work, such as the one for an unknown
    // log register, reaches the caller instead of unknownText.
    throw;
  } catch (...) {
    throw ZRXmsg(unknownText);
  }
}

}  // namespace

LogBuffer& LogBuffer::Instance() {
  // Held by a pointer that is never deleted, so that threads still running at process exit do not
  // meet a destroyed buffer. The language makes concurrent first calls wait for one
  // initialization.
  static LogBuffer* const instance = new LogBuffer(GetLogDirectory());
  return *instance;
}

LogBuffer::LogBuffer(const ZRString& logDirectory, std::shared_ptr<SaveThreadWaits> waits)
    : mDirectory(logDirectory),
      mTrace(std::make_unique<Diagnostic::Trace>("LOGBUF", ":")),
      mShards(std::make_unique<Shard[]>(kShards)),
      mPosition(std::make_unique<LogPosition>(logDirectory)),
      mWaits(std::move(waits)) {
  mTrace->SetEnabled(true);
}

LogBuffer::~LogBuffer() {
  IRefPtr<LogBufferSaveThread> thread;
  {
    // Only the pointer is copied under the lock. Stop runs after its release, because a pass with
    // failed saves takes mCreationLock itself to queue their keys again.
    std::lock_guard<std::mutex> hold(mCreationLock);
    thread = mSaveThread;
  }
  if (thread) thread->Stop();
}

// The shards are locked one after another, so the sum is no snapshot: a recorder added to a shard
// already counted is missed.
size_t LogBuffer::RecorderCount() const {
  size_t count = 0;
  for (uint32_t i = 0; i < kShards; ++i) {
    std::lock_guard<std::mutex> hold(mShards[i].lock);
    count += mShards[i].recorders.size();
  }
  return count;
}

IRefPtr<BufRecorder> LogBuffer::FindRecorder(const ZRString& translatorName, int32_t deviceId,
                                             uint32_t handle,
                                             const IRefPtr<TranslationTree>& tree) {
  const LogKey key = MakeLogKey(deviceId, handle);
  Shard& shard = ShardOf(key);
  std::unique_lock<std::mutex> hold(shard.lock);
  // A log being closed is still held until its save has ended: wait for that first, so that
  // the closing recorder is never handed out and a new one restores only finished files.
  shard.busyEnded.wait(hold, [&] { return !shard.busy.count(key); });
  const auto it = shard.recorders.find(key);
  if (it != shard.recorders.end()) return it->second;
  // From here until the mark is erased only this thread may create the recorder. Other finders of
  // the key wait on busyEnded even though the shard's lock is free.
  shard.busy.insert(key);
  hold.unlock();
  // The files are restored outside the registry's lock: other logs stay reachable meanwhile.
  IRefPtr<BufRecorder> recorder;
  try {
    recorder = BufRecorder::Create(tree, translatorName, deviceId, handle,
                                   mPosition->GetPosition(key), mDirectory);
  } catch (...) {
    // The mark has to go on failure too, or later finders of this key would wait forever. Those
    // waiting now wake, find no recorder and try the creation themselves.
    hold.lock();
    shard.busy.erase(key);
    shard.busyEnded.notify_all();
    throw;
  }
  // Set while no other thread can reach the recorder, since it is not in the map yet;
  // NotifyChanged then has the slot from the first change on.
  if (recorder && recorder->Configured()) recorder->SetPositionSlot(&mPosition->Slot(key));
  hold.lock();
  // The mark and the map entry change under one hold of the lock, so a woken waiter sees either
  // the finished recorder or no entry at all.
  shard.busy.erase(key);
  shard.busyEnded.notify_all();
  // A log without a configured recorder is not remembered: the next call for its handle goes
  // through the creation again.
  if (!recorder || !recorder->Configured()) return nullptr;
  shard.recorders.emplace(key, recorder);
  return recorder;
}

template <class Work>
auto LogBuffer::WithRecorder(const ZRString& translatorName, int32_t deviceId, uint32_t handle,
                             const IRefPtr<TranslationTree>& tree, Work work) {
  // FindRecorder returns without the recorder's lock, so CleanupRecorder may retire the recorder
  // before it is locked here. The next round then waits in FindRecorder until the old entry is
  // gone, and gets a new recorder.
  for (;;) {
    IRefPtr<BufRecorder> recorder = FindRecorder(translatorName, deviceId, handle, tree);
    if (!recorder) return work(static_cast<BufRecorder*>(nullptr));
    std::lock_guard<Platform::CriticalSection> hold(recorder->Lock());
    if (recorder->Retired()) continue;  // dropped meanwhile: the next one restores its files
    return work(recorder.Get());
  }
}

DUQType* LogBuffer::GetLogs(const ZRString& translatorName, int32_t deviceId, uint32_t handle,
                            const IRefPtr<TranslationTree>& tree, DUQType* argument) {
  return Guarded("An unknown error occurred in XLVYR::LogBuffer::GetLogs", [&]() -> DUQType* {
    return WithRecorder(
        translatorName, deviceId, handle, tree, [&](BufRecorder* recorder) -> DUQType* {
          if (recorder) return recorder->GetLogs(argument);
          MemoryBlob* blob = argument->blob();
          // The exception is a returned value, not a thrown one, and is built in the argument's
          // arena.
          return DUQNew<ExceptionType>(blob, 5u, *DUQNew<VoidType>(blob), "Not Available");
        });
  });
}

DUQType* LogBuffer::GetLogPosition(const ZRString& translatorName, int32_t deviceId,
                                   uint32_t handle, const IRefPtr<TranslationTree>& tree,
                                   DUQType* argument) {
  // A named local, because Guarded receives only a pointer to the characters and may need it after
  // the work has failed.
  const ZRString unknown = "An unknown error occurred in XLVYR::LogBuffer::GetLogPosition. " +
                           FormatRecorderId(translatorName, deviceId, handle);
  return Guarded(unknown.Data(), [&]() -> DUQType* {
    return WithRecorder(translatorName, deviceId, handle, tree,
                        [&](BufRecorder* recorder) -> DUQType* {
                          if (recorder) return recorder->GetLogPosition(argument);
                          return DUQNew<UnsignedType>(argument->blob(), 0u);
                        });
  });
}

bool LogBuffer::Append(const ZRString& translatorName, int32_t deviceId, uint32_t handle,
                       const IRefPtr<TranslationTree>& tree, DUQType* value, double time) {
  return Guarded("An unknown error occurred in XLVYR::LogBuffer::Append", [&] {
    return WithRecorder(translatorName, deviceId, handle, tree, [&](BufRecorder* recorder) {
      if (!recorder)
        throw ZRXmsg("Unknown log register: " + FormatRecorderId(translatorName, deviceId, handle));
      // The append comes first because NotifyChanged reads the next record number, and both need
      // the recorder's lock that WithRecorder holds. If the append throws, nothing is queued.
      const bool stored = recorder->Append(time, value, 0, 0);
      NotifyChanged(*recorder);
      return stored;
    });
  });
}

bool LogBuffer::Append(const ZRString& translatorName, int32_t deviceId, uint32_t handle,
                       const IRefPtr<TranslationTree>& tree, double time,
                       const std::vector<DUQType*>& values, uint32_t auxValueLow,
                       uint32_t auxValueHigh, uint32_t auxChannel) {
  // The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined. High
  // 1 and low 2 give 0x100000002.
  const uint64_t aux = static_cast<uint64_t>(auxValueHigh) << 32 | auxValueLow;
  return Guarded("An unknown error occurred in XLVYR::LogBuffer::Append", [&] {
    return WithRecorder(translatorName, deviceId, handle, tree, [&](BufRecorder* recorder) {
      if (!recorder)
        throw ZRXmsg("Unknown log register: " + FormatRecorderId(translatorName, deviceId, handle));
      const bool stored = recorder->Append(time, values, aux, auxChannel);
      NotifyChanged(*recorder);
      return stored;
    });
  });
}

void LogBuffer::Clear(const ZRString& translatorName, int32_t deviceId, uint32_t handle,
                      const IRefPtr<TranslationTree>& tree) {
  Guarded("An unknown error occurred in XLVYR::LogBuffer::Clear", [&] {
    WithRecorder(translatorName, deviceId, handle, tree, [&](BufRecorder* recorder) {
      // Clearing a log without a recorder does nothing, whereas Append raises an error for it.
      if (!recorder) return;
      recorder->Clear();
      NotifyChanged(*recorder);
    });
  });
}

void LogBuffer::CleanupRecorder(int32_t deviceId, uint32_t handle) {
  Guarded("An unknown error occurred in XLVYR::LogBuffer::CleanupRecorder", [&] {
    const LogKey key = MakeLogKey(deviceId, handle);
    Shard& shard = ShardOf(key);
    IRefPtr<BufRecorder> recorder;
    {
      std::unique_lock<std::mutex> hold(shard.lock);
      shard.busyEnded.wait(hold, [&] { return !shard.busy.count(key); });
      const auto it = shard.recorders.find(key);
      if (it == shard.recorders.end()) return;
      recorder = it->second;
      shard.busy.insert(key);  // finders of this log wait until the files are written
    }
    const auto endClosing = [&](bool drop) {
      std::lock_guard<std::mutex> hold(shard.lock);
      if (drop) shard.recorders.erase(key);
      shard.busy.erase(key);
      shard.busyEnded.notify_all();
    };
    try {
      // Saving, storing the position and retiring happen under one hold of the lock, so no append
      // can fall between the written files and the retirement. SetRetired comes last: a failure
      // before it leaves the recorder usable.
      std::lock_guard<Platform::CriticalSection> hold(recorder->Lock());
      recorder->Save();
      mPosition->SetPosition(key, recorder->NextRecordNumber());
      recorder->SetRetired();
    } catch (...) {
      // The records are not on disk: the recorder stays, and the save thread tries again.
      endClosing(false);
      {
        // The busy mark must be gone before the key is queued, because a pass clears the request
        // of a busy recorder and then skips it. The lock is taken anew, since the exception
        // released the one in the try block.
        std::lock_guard<Platform::CriticalSection> hold(recorder->Lock());
        NotifyChanged(*recorder);
      }
      throw;
    }
    endClosing(true);
  });
}

// A null tree or a handle the tree does not hold gives false, not an error.
bool LogBuffer::IsLogRegister(const IRefPtr<TranslationTree>& tree, uint32_t handle) {
  if (!tree) return false;
  VYRObj* object = nullptr;
  if (!tree->Find(handle, object) || !object) return false;
  return object->ClassId() == kLogRegisterClass || object->ClassId() == kEventLogRegisterClass;
}

void LogBuffer::NotifyChanged(BufRecorder& recorder) {
  // The acquire pairs with the release store below, so a thread that sees the pointer also sees
  // the finished object. On null, mSaveThread is tested again under the lock, so that two first
  // changes make only one thread.
  LogBufferSaveThread* thread = mSaveThreadMade.load(std::memory_order_acquire);
  if (!thread) {
    std::lock_guard<std::mutex> hold(mCreationLock);
    if (!mSaveThread) {
      mSaveThread = new LogBufferSaveThread(*this, mWaits);
      mSaveThreadMade.store(mSaveThread.Get(), std::memory_order_release);
    }
    thread = mSaveThread.Get();
  }
  // The number is stored before the key is queued, so it is in place when the pass answering this
  // request writes the position file.
  if (std::atomic<uint32_t>* slot = recorder.PositionSlot())
    slot->store(recorder.NextRecordNumber(), std::memory_order_release);
  else
    mPosition->SetPosition(recorder.Key(), recorder.NextRecordNumber());
  // A recorder still queued is saved by the pass that takes its key up, this change included.
  if (recorder.MarkSaveRequested()) thread->RequestSave(recorder.Key());
}

void LogBuffer::ReportSaveFailure(LogKey key, const ZRString& text) {
  {
    std::lock_guard<std::mutex> hold(mFailureLock);
    // SavePass removes the key after a successful save, so fail, fail, success, fail gives two
    // reports: for the first and the last.
    if (!mFailing.insert(key).second) return;  // reported when it began to fail
  }
  mTrace->Write("Save", text);
  ReportLogFileProblem("Could not save the log " +
                       FormatRecorderId("", LogKeyDevice(key), LogKeyHandle(key)) + ": " + text);
}

void LogBuffer::SavePass(const std::vector<LogKey>& keys, SaveThreadWaits& report) {
  std::vector<LogKey> failed;
  for (const LogKey key : keys) {
    IRefPtr<BufRecorder> recorder;
    {
      Shard& shard = ShardOf(key);
      std::lock_guard<std::mutex> hold(shard.lock);
      const auto it = shard.recorders.find(key);
      if (it == shard.recorders.end()) continue;
      // Taken up: a change from now on asks for a save again (one before it is saved below).
      it->second->ClearSaveRequested();
      // A recorder being closed is saved by its closer.
      if (shard.busy.count(key)) continue;
      recorder = it->second;
    }
    bool ok = true;
    {
      std::lock_guard<Platform::CriticalSection> hold(recorder->Lock());
      // Closed between the release of the shard's lock and this one. Its closer has written the
      // files, and a new recorder of the same log may already be using them.
      if (recorder->Retired()) continue;
      try {
        recorder->Save();
      } catch (const ZRXmsg& e) {
        ok = false;
        ReportSaveFailure(key, e.Message());
      } catch (...) {
        ok = false;
        ReportSaveFailure(key, "unknown error");
      }
    }
    if (ok) {
      std::lock_guard<std::mutex> hold(mFailureLock);
      mFailing.erase(key);
    } else {
      failed.push_back(key);
    }
    report.Saved(key, ok);
  }
  // Written once after all the keys, also when some of the saves failed.
  mPosition->WritePositionFile();
  // What could not be saved stays unsaved in memory and is tried again at the next pass.
  if (!failed.empty()) {
    // The lock guards mSaveThread, which is still null when SaveAll runs on a buffer where no
    // change has been notified.
    std::lock_guard<std::mutex> hold(mCreationLock);
    for (const LogKey key : failed)
      if (mSaveThread) mSaveThread->RequestSave(key);
  }
  report.PassEnded();
}

void LogBuffer::SaveAll(SaveThreadWaits* report) {
  // Only keys are collected, and SavePass looks each up again, so a recorder dropped meanwhile is
  // skipped. No shard's lock is held during the saves.
  std::vector<LogKey> keys;
  for (uint32_t i = 0; i < kShards; ++i) {
    std::lock_guard<std::mutex> hold(mShards[i].lock);
    for (const auto& entry : mShards[i].recorders) keys.push_back(entry.first);
  }
  SaveThreadWaits quiet;
  SavePass(keys, report ? *report : quiet);
}

}  // namespace XLVYR
