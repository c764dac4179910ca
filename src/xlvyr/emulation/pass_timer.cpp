/*
 * Implements the tick on a non-blocking timerfd: Poll reads the expiration count, and Wait
 * alternates between Poll and a blocking poll() until a read succeeds. The read resets the count,
 * so several missed ticks give one signal. Poll tells Wait why it failed through errno.
 */
#include "xlvyr/emulation/pass_timer.h"

#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "tools/zrxmsg.h"

namespace XLVYR {

namespace {

class TimerFdPassTimer : public PassTimer {
 public:
  explicit TimerFdPassTimer(uint32_t periodMs)
      : mFd(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)) {
    if (mFd < 0) throw ZRXmsg("The calculation timer cannot be created");
    itimerspec setting{};
    setting.it_value.tv_nsec = 1;  // due at once (a zero value would disarm the timer)
    setting.it_interval.tv_sec = periodMs / 1000;
    // The nanosecond part must stay below one second: 1500 ms becomes 1 s and 500000000 ns.
    setting.it_interval.tv_nsec = static_cast<long>(periodMs % 1000) * 1000000L;
    if (timerfd_settime(mFd, 0, &setting, nullptr) != 0) {
      // A constructor that throws gets no destructor call, so the descriptor is closed here.
      close(mFd);
      throw ZRXmsg("The calculation timer cannot be set");
    }
  }
  ~TimerFdPassTimer() override { close(mFd); }

  bool Wait() override {
    for (;;) {
      if (Poll()) return true;
      if (errno != EAGAIN && errno != EINTR) return false;
      pollfd p{mFd, POLLIN, 0};
      if (poll(&p, 1, -1) < 0 && errno != EINTR) return false;
    }
  }

  bool Poll() override {
    uint64_t expirations = 0;
    const ssize_t n = read(mFd, &expirations, sizeof expirations);
    if (n == static_cast<ssize_t>(sizeof expirations)) return true;
    // A short read sets no errno; without this, a stale EAGAIN could keep Wait looping.
    if (n >= 0) errno = EIO;
    return false;
  }

 private:
  int mFd;
};

}  // namespace

std::unique_ptr<PassTimer> MakeSystemPassTimer(uint32_t periodMs) {
  // A zero interval would make the timer fire only once, so 0 becomes 1 ms.
  return std::make_unique<TimerFdPassTimer>(periodMs == 0 ? 1 : periodMs);
}

}  // namespace XLVYR
