/*
 * Reads the steady and wall clocks and breaks a wall time into local calendar fields using the
 * process's time zone.
 */
#include "platform/linux/LinuxClock.h"

namespace zem::platform {

Clock::SteadyPoint LinuxClock::steadyNow() const { return std::chrono::steady_clock::now(); }

Clock::WallPoint LinuxClock::wallNow() const { return std::chrono::system_clock::now(); }

std::tm LinuxClock::localTime(WallPoint when) const {
  std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm out{};
  // localtime_r writes into `out` rather than a shared static buffer, so concurrent callers do not
  // overwrite each other.
  localtime_r(&t, &out);
  return out;
}

LinuxClock& LinuxClock::instance() {
  static LinuxClock clock;
  return clock;
}

}  // namespace zem::platform
