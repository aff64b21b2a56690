#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>

#include "zem/Clock.h"

namespace zem::runtime {

// The clock every timer and every "now" of the SDK reads. It forwards to the installed platform
// clock: the system clocks by default, a virtual clock under simulation. Its static `now()` makes
// it usable as the clock of Asio's waitable timers.
struct SdkClock {
  using rep = std::int64_t;
  using period = std::nano;
  using duration = std::chrono::nanoseconds;
  using time_point = std::chrono::time_point<SdkClock, duration>;
  static constexpr bool is_steady = true;

  // Returns the monotonic time of the installed clock.
  static time_point now() noexcept;

  // Returns the current date of the installed clock.
  static std::chrono::system_clock::time_point wallNow() noexcept;

  // Returns the broken-down local time of `when`.
  static std::tm localTime(std::chrono::system_clock::time_point when);

  // Installs `clock` for the whole process; nullptr restores the system clocks.
  // REQUIRES: `clock` outlives its installation.
  static void install(zem::Clock* clock) noexcept;

  // Returns the installed clock.
  static zem::Clock& current() noexcept;

  // Tells the installed clock that a timer is due at `deadline`.
  static void noteDeadline(time_point deadline) noexcept;

  static time_point fromSteady(zem::Clock::SteadyPoint p) noexcept {
    return time_point(std::chrono::duration_cast<duration>(p.time_since_epoch()));
  }
  static zem::Clock::SteadyPoint toSteady(time_point p) noexcept {
    return zem::Clock::SteadyPoint(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(p.time_since_epoch()));
  }
};

}  // namespace zem::runtime
