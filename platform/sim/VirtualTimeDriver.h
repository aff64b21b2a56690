#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <chrono>

#include "platform/sim/VirtualClock.h"

namespace zem::platform::sim {

// Runs an io_context on virtual time: it runs everything that is ready, and only when nothing is
// runnable and no real operation is in flight does it move the clock to the next due timer.
// A day of simulated presence therefore runs in seconds, and a slow machine never fires a
// time-out the simulated world would not. Use it from one thread only.
class VirtualTimeDriver {
 public:
  // Installs `clock` as the SDK clock for the driver's lifetime.
  VirtualTimeDriver(boost::asio::io_context& context, VirtualClock& clock);
  ~VirtualTimeDriver();
  VirtualTimeDriver(const VirtualTimeDriver&) = delete;
  VirtualTimeDriver& operator=(const VirtualTimeDriver&) = delete;

  // Runs ready work until nothing is runnable (waiting, in real time, for real operations in
  // flight). Returns the number of handlers run.
  std::size_t runUntilIdle();

  // Advances virtual time by `d`, stopping at every due timer in order and running what became
  // ready.
  void advance(std::chrono::nanoseconds d);

  // Runs until `done()` holds, advancing time as needed, for at most `limit` of virtual time.
  // Returns whether `done()` held.
  template <typename Predicate>
  bool runUntil(Predicate done, std::chrono::nanoseconds limit = std::chrono::hours(24)) {
    const auto end = clock_.steadyNow() + limit;
    runUntilIdle();
    while (!done()) {
      auto next = clock_.nextDeadline();
      if (!next || *next > end) return false;
      moveTo(*next);
    }
    return true;
  }

  VirtualClock& clock() { return clock_; }

  // Marks a real operation (network I/O with a real peer) in flight; while any is, the driver
  // waits for it instead of advancing virtual time. Thread-safe.
  static void beginRealWork();
  static void endRealWork();

 private:
  void moveTo(Clock::SteadyPoint t);

  boost::asio::io_context& context_;
  VirtualClock& clock_;
};

}  // namespace zem::platform::sim
