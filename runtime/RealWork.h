#pragma once

#include <atomic>

namespace zem::runtime {

// Counts real operations in flight (network I/O with a real peer), process-wide. A virtual-time
// driver reads it and waits for them instead of moving the clock, so a slow peer never makes a
// simulated time-out fire. Thread-safe.
class RealWork {
 public:
  static void begin() noexcept { count().fetch_add(1, std::memory_order_acq_rel); }
  static void end() noexcept { count().fetch_sub(1, std::memory_order_acq_rel); }
  static int inFlight() noexcept { return count().load(std::memory_order_acquire); }

  // Marks one real operation in flight for the guard's lifetime.
  class Guard {
   public:
    Guard() noexcept { begin(); }
    ~Guard() { end(); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
  };

 private:
  static std::atomic<int>& count() noexcept {
    static std::atomic<int> n{0};
    return n;
  }
};

}  // namespace zem::runtime
