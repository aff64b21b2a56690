#pragma once

#include <chrono>
#include <ctime>

#include "zem/Export.h"

namespace zem {

// The source of every "now" and every timer deadline of the SDK: wall-clock dates for logs and
// settings, a monotonic clock for timers, and the local time zone. The real implementation reads
// the system clocks; the simulated one is a virtual clock a test or the simulator advances.
//
// Implementations are safe for concurrent use from any thread.
class ZEM_EXPORT Clock {
 public:
  using SteadyPoint = std::chrono::steady_clock::time_point;
  using WallPoint = std::chrono::system_clock::time_point;

  Clock() = default;
  Clock(const Clock&) = delete;
  Clock& operator=(const Clock&) = delete;
  virtual ~Clock() = default;

  // Returns the monotonic time that timers are measured against.
  virtual SteadyPoint steadyNow() const = 0;

  // Returns the current date.
  virtual WallPoint wallNow() const = 0;

  // Returns the broken-down local time of `when` in the device's time zone.
  virtual std::tm localTime(WallPoint when) const = 0;

  // Tells the clock that a timer will be due at `deadline`. A virtual clock uses it to jump
  // straight to the next due timer; a real clock ignores it.
  virtual void noteDeadline(SteadyPoint deadline) { (void)deadline; }
};

}  // namespace zem
