#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <set>

#include "zem/Clock.h"

namespace zem::platform::sim {

// A clock that moves only when told to. Its wall clock starts at a chosen date and advances
// with its monotonic clock; its local time zone is a fixed offset from UTC. It remembers the
// deadlines of pending timers so that a driver can jump straight to the next one.
// Safe for concurrent use.
class VirtualClock final : public Clock {
 public:
  // Starts at `start` (default 2026-03-02T08:00:00Z) with local time = UTC + `utcOffset`.
  explicit VirtualClock(std::optional<WallPoint> start = std::nullopt,
                        std::chrono::minutes utcOffset = std::chrono::minutes(0));

  SteadyPoint steadyNow() const override;
  WallPoint wallNow() const override;
  std::tm localTime(WallPoint when) const override;
  void noteDeadline(SteadyPoint deadline) override;

  // Moves time forward by `d` (never backwards).
  void advanceBy(std::chrono::nanoseconds d);
  // Moves time forward to `t`; a point in the past changes nothing.
  void advanceTo(SteadyPoint t);
  // Returns the earliest noted deadline later than now, forgetting those already passed.
  std::optional<SteadyPoint> nextDeadline();

  // Sets the wall clock to `when` without moving the monotonic clock (the user changed the
  // device's clock).
  void setWallTime(WallPoint when);
  void setUtcOffset(std::chrono::minutes offset);

 private:
  std::atomic<std::int64_t> elapsedNs_{0};
  std::atomic<std::int64_t> wallOffsetNs_;  // wall = wallOffset + elapsed
  std::atomic<std::int64_t> utcOffsetMin_;
  std::mutex mutex_;
  std::multiset<SteadyPoint> deadlines_;
};

}  // namespace zem::platform::sim
