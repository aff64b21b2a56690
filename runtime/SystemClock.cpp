/*
 * Reads the standard steady and system clocks directly. It converts a wall time to local time with
 * localtime_r, which fills a caller-owned struct.
 */
#include "runtime/SystemClock.h"

namespace zem::runtime {

Clock::SteadyPoint SystemClock::steadyNow() const {
  return std::chrono::steady_clock::now();
}

Clock::WallPoint SystemClock::wallNow() const {
  return std::chrono::system_clock::now();
}

std::tm SystemClock::localTime(WallPoint when) const {
  std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm out{};
  localtime_r(&t, &out);
  return out;
}

SystemClock& SystemClock::instance() {
  static SystemClock clock;
  return clock;
}

}  // namespace zem::runtime
