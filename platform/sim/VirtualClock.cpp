/*
 * Keeps virtual time in one atomic count of elapsed nanoseconds. The steady clock is a fixed base
 * plus that count, and the wall clock is a stored offset plus the same count. Pending timer
 * deadlines sit in a multiset under a mutex, so a driver can step from one deadline to the next.
 */
#include "platform/sim/VirtualClock.h"

namespace zem::platform::sim {
namespace {
using namespace std::chrono;

// Far from zero so that "before now" arithmetic never underflows.
constexpr nanoseconds kSteadyBase = hours(24 * 365);

Clock::WallPoint defaultStart() {
  return sys_days(year(2026) / March / 2) + hours(8);
}
}  // namespace

VirtualClock::VirtualClock(std::optional<WallPoint> start, minutes utcOffset)
    : wallOffsetNs_(
          duration_cast<nanoseconds>(start.value_or(defaultStart()).time_since_epoch()).count()),
      utcOffsetMin_(utcOffset.count()) {}

Clock::SteadyPoint VirtualClock::steadyNow() const {
  return SteadyPoint(
      duration_cast<steady_clock::duration>(kSteadyBase + nanoseconds(elapsedNs_.load())));
}

// Wall and steady time move together because both add the same elapsed count.
Clock::WallPoint VirtualClock::wallNow() const {
  return WallPoint(
      duration_cast<system_clock::duration>(nanoseconds(wallOffsetNs_.load() + elapsedNs_.load())));
}

// Shifts by the fixed offset and then formats as UTC: with an offset of 120 minutes, 08:00 UTC
// reads as 10:00.
std::tm VirtualClock::localTime(WallPoint when) const {
  std::time_t t = system_clock::to_time_t(when + minutes(utcOffsetMin_.load()));
  std::tm out{};
  gmtime_r(&t, &out);
  return out;
}

void VirtualClock::noteDeadline(SteadyPoint deadline) {
  std::lock_guard lock(mutex_);
  deadlines_.insert(deadline);
}

// A negative or zero `d` changes nothing, so time never runs backwards.
void VirtualClock::advanceBy(nanoseconds d) {
  if (d.count() > 0) elapsedNs_ += d.count();
}

// For a past `t` the difference is negative and is ignored.
void VirtualClock::advanceTo(SteadyPoint t) {
  advanceBy(t - steadyNow());
}

std::optional<Clock::SteadyPoint> VirtualClock::nextDeadline() {
  const SteadyPoint now = steadyNow();
  std::lock_guard lock(mutex_);
  // Drops every deadline at or before now, so what it returns is strictly later.
  deadlines_.erase(deadlines_.begin(), deadlines_.upper_bound(now));
  if (deadlines_.empty()) return std::nullopt;
  return *deadlines_.begin();
}

void VirtualClock::setWallTime(WallPoint when) {
  // Chosen so that offset plus elapsed equals `when` at this moment.
  wallOffsetNs_ = duration_cast<nanoseconds>(when.time_since_epoch()).count() - elapsedNs_.load();
}

void VirtualClock::setUtcOffset(minutes offset) {
  utcOffsetMin_ = offset.count();
}

}  // namespace zem::platform::sim
