// The tick of a calculation engine: due at once when made, then every period. Like an
// auto-reset waitable timer, ticks that came while nobody waited collapse into one signal.
#pragma once

#include <cstdint>
#include <memory>

namespace XLVYR {

class PassTimer {
 public:
  virtual ~PassTimer() = default;
  // Blocks until the timer is signalled and consumes the signal; false when the wait failed.
  virtual bool Wait() = 0;
  // Consumes the signal when there is one, without blocking; false when none is there.
  virtual bool Poll() = 0;
  // True once the timer has been told to stop, so that its waits fail from now on. The engine
  // asks at every turn: one whose passes keep overrunning owes the next pass, runs it without
  // waiting and would never see a stop that only the wait reports. The system timer never stops.
  virtual bool Stopped() { return false; }
};

// Over a timerfd on the monotonic clock. Raises ZRXmsg when the timer cannot be made.
std::unique_ptr<PassTimer> MakeSystemPassTimer(uint32_t periodMs = 1000);

}  // namespace XLVYR
