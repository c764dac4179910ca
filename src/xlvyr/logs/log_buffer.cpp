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
    throw;
  } catch (...) {
    throw ZRXmsg(unknownText);
  }
}

}  // namespace

LogBuffer& LogBuffer::Instance() {
  static LogBuffer* const instance = new LogBuffer(GetLogDirectory());
  return *instance;
}

LogBuffer::LogBuffer(const ZRString& logDirectory, std::shared_ptr<SaveThreadWaits> waits)
    : mDirectory(logDirectory),
      mTrace(std::make_unique<Diagnostic::Trace>("LOGBUF", ":")),
      mPosition(std::make_unique<LogPosition>(logDirectory)),
      mWaits(std::move(waits)) {
  mTrace->SetEnabled(true);
  mRecorders.reserve(11);
}

LogBuffer::~LogBuffer() {
  IRefPtr<LogBufferSaveThread> thread;
  {
    std::lock_guard<std::mutex> hold(mCreationLock);
    thread = mSaveThread;
  }
  if (thread) thread->Stop();
}

size_t LogBuffer::RecorderCount() const {
  std::lock_guard<std::mutex> hold(mLock);
  return mRecorders.size();
}

IRefPtr<BufRecorder> LogBuffer::FindRecorder(const ZRString& translatorName, int32_t deviceId,
                                             uint32_t handle,
                                             const IRefPtr<TranslationTree>& tree) {
  const LogKey key = MakeLogKey(deviceId, handle);
  std::unique_lock<std::mutex> hold(mLock);
  // A log being closed is still held until its save has ended: wait for that first, so that
  // the closing recorder is never handed out and a new one restores only finished files.
  mBusyEnded.wait(hold, [&] { return !mBusy.count(key); });
  const auto it = mRecorders.find(key);
  if (it != mRecorders.end()) return it->second;
  mBusy.insert(key);
  hold.unlock();
  // The files are restored outside the registry's lock: other logs stay reachable meanwhile.
  IRefPtr<BufRecorder> recorder;
  try {
    recorder = BufRecorder::Create(tree, translatorName, deviceId, handle,
                                   mPosition->GetPosition(key), mDirectory);
  } catch (...) {
    hold.lock();
    mBusy.erase(key);
    mBusyEnded.notify_all();
    throw;
  }
  hold.lock();
  mBusy.erase(key);
  mBusyEnded.notify_all();
  if (!recorder || !recorder->Configured()) return nullptr;
  mRecorders.emplace(key, recorder);
  return recorder;
}

template <class Work>
auto LogBuffer::WithRecorder(const ZRString& translatorName, int32_t deviceId, uint32_t handle,
                             const IRefPtr<TranslationTree>& tree, Work work) {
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
          return DUQNew<ExceptionType>(blob, 5u, *DUQNew<VoidType>(blob), "Not Available");
        });
  });
}

DUQType* LogBuffer::GetLogPosition(const ZRString& translatorName, int32_t deviceId,
                                   uint32_t handle, const IRefPtr<TranslationTree>& tree,
                                   DUQType* argument) {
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
      if (!recorder) return;
      recorder->Clear();
      NotifyChanged(*recorder);
    });
  });
}

void LogBuffer::CleanupRecorder(int32_t deviceId, uint32_t handle) {
  Guarded("An unknown error occurred in XLVYR::LogBuffer::CleanupRecorder", [&] {
    const LogKey key = MakeLogKey(deviceId, handle);
    IRefPtr<BufRecorder> recorder;
    {
      std::unique_lock<std::mutex> hold(mLock);
      mBusyEnded.wait(hold, [&] { return !mBusy.count(key); });
      const auto it = mRecorders.find(key);
      if (it == mRecorders.end()) return;
      recorder = it->second;
      mBusy.insert(key);  // finders of this log wait until the files are written
    }
    const auto endClosing = [&](bool drop) {
      std::lock_guard<std::mutex> hold(mLock);
      if (drop) mRecorders.erase(key);
      mBusy.erase(key);
      mBusyEnded.notify_all();
    };
    try {
      std::lock_guard<Platform::CriticalSection> hold(recorder->Lock());
      recorder->Save();
      mPosition->SetPosition(key, recorder->NextRecordNumber());
      recorder->SetRetired();
    } catch (...) {
      // The records are not on disk: the recorder stays, and the save thread tries again.
      endClosing(false);
      {
        std::lock_guard<Platform::CriticalSection> hold(recorder->Lock());
        NotifyChanged(*recorder);
      }
      throw;
    }
    endClosing(true);
  });
}

bool LogBuffer::IsLogRegister(const IRefPtr<TranslationTree>& tree, uint32_t handle) {
  if (!tree) return false;
  VYRObj* object = nullptr;
  if (!tree->Find(handle, object) || !object) return false;
  return object->ClassId() == kLogRegisterClass || object->ClassId() == kEventLogRegisterClass;
}

void LogBuffer::NotifyChanged(BufRecorder& recorder) {
  std::lock_guard<std::mutex> hold(mCreationLock);
  if (!mSaveThread) mSaveThread = new LogBufferSaveThread(*this, mWaits);
  mPosition->SetPosition(recorder.Key(), recorder.NextRecordNumber());
  mSaveThread->RequestSave(recorder.Key());
}

void LogBuffer::ReportSaveFailure(LogKey key, const ZRString& text) {
  {
    std::lock_guard<std::mutex> hold(mFailureLock);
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
      std::lock_guard<std::mutex> hold(mLock);
      const auto it = mRecorders.find(key);
      // A recorder being closed is saved by its closer.
      if (it == mRecorders.end() || mBusy.count(key)) continue;
      recorder = it->second;
    }
    bool ok = true;
    {
      std::lock_guard<Platform::CriticalSection> hold(recorder->Lock());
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
  mPosition->WritePositionFile();
  // What could not be saved stays unsaved in memory and is tried again at the next pass.
  if (!failed.empty()) {
    std::lock_guard<std::mutex> hold(mCreationLock);
    for (const LogKey key : failed)
      if (mSaveThread) mSaveThread->RequestSave(key);
  }
  report.PassEnded();
}

void LogBuffer::SaveAll(SaveThreadWaits* report) {
  std::vector<LogKey> keys;
  {
    std::lock_guard<std::mutex> hold(mLock);
    for (const auto& entry : mRecorders) keys.push_back(entry.first);
  }
  SaveThreadWaits quiet;
  SavePass(keys, report ? *report : quiet);
}

}  // namespace XLVYR
