// Costs of the reader/writer lock on the paths that request threads take: a first read, a
// re-entrant read, a write, and reads while other threads read too.
#include <benchmark/benchmark.h>

#include "tools/rwlock.h"

namespace {

Win32::ReadWriteLock& SharedLock() {
  static Win32::ReadWriteLock* lock = new Win32::ReadWriteLock();
  return *lock;
}

void BM_ReadAcquireRelease(benchmark::State& state) {
  Win32::ReadWriteLock& lock = SharedLock();
  for (auto _ : state) {
    lock.AcquireRead();
    lock.ReleaseRead();
  }
}
BENCHMARK(BM_ReadAcquireRelease)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

void BM_ReentrantRead(benchmark::State& state) {
  Win32::ReadWriteLock lock;
  lock.AcquireRead();
  for (auto _ : state) {
    lock.AcquireRead();
    lock.ReleaseRead();
  }
  lock.ReleaseRead();
}
BENCHMARK(BM_ReentrantRead);

void BM_WriteAcquireRelease(benchmark::State& state) {
  Win32::ReadWriteLock lock;
  for (auto _ : state) {
    lock.AcquireWrite();
    lock.ReleaseWrite();
  }
}
BENCHMARK(BM_WriteAcquireRelease);

}  // namespace
