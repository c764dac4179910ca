/*
 * Keeps one trace channel for the module, which puts out each line and then hands it to an
 * optional watcher; setting a watcher returns the previous one.
 */
#include "xlvyr/translators/mapped_trace.h"

#include <mutex>

#include "xl/dll_main.h"

namespace XLVYR {

namespace {

class WatchedTrace : public Diagnostic::Trace {
 public:
  using Diagnostic::Trace::Trace;

  void Output(const ZRString& line) override {
    Diagnostic::Trace::Output(line);
    TraceWatcher watcher;
    {
      // Copied under the lock but called outside it, so a watcher may replace itself without a
      // deadlock.
      std::lock_guard<std::mutex> hold(mLock);
      watcher = mWatcher;
    }
    if (watcher) watcher(line);
  }

  TraceWatcher Swap(TraceWatcher watcher) {
    std::lock_guard<std::mutex> hold(mLock);
    std::swap(watcher, mWatcher);
    return watcher;
  }

 private:
  std::mutex mLock;
  TraceWatcher mWatcher;
};

WatchedTrace& Channel() {
  // Not deleted, so tracing still works during static destruction.
  static WatchedTrace* channel = new WatchedTrace(XL::GetOwnDllName(), ": ");
  return *channel;
}

}  // namespace

Diagnostic::Trace& MappedTraceChannel() {
  return Channel();
}

TraceWatcher SetMappedTraceWatcher(TraceWatcher watcher) {
  return Channel().Swap(std::move(watcher));
}

}  // namespace XLVYR
