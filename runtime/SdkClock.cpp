/*
 * Forwards each time query to the clock held in an atomic pointer, or to the system clock when
 * none is installed. now() and noteDeadline() convert between the SDK's nanosecond time points and
 * the installed clock's steady points.
 */
#include "runtime/SdkClock.h"

#include <atomic>

#include "runtime/SystemClock.h"

namespace zem::runtime {
namespace {
std::atomic<zem::Clock*> installedClock{nullptr};
}

zem::Clock& SdkClock::current() noexcept {
  zem::Clock* clock = installedClock.load(std::memory_order_acquire);
  return clock ? *clock : runtime::SystemClock::instance();
}

void SdkClock::install(zem::Clock* clock) noexcept {
  installedClock.store(clock, std::memory_order_release);
}

SdkClock::time_point SdkClock::now() noexcept {
  return fromSteady(current().steadyNow());
}

std::chrono::system_clock::time_point SdkClock::wallNow() noexcept {
  return current().wallNow();
}

std::tm SdkClock::localTime(std::chrono::system_clock::time_point when) {
  return current().localTime(when);
}

void SdkClock::noteDeadline(time_point deadline) noexcept {
  current().noteDeadline(toSteady(deadline));
}

}  // namespace zem::runtime
