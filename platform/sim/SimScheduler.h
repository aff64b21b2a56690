#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "runtime/SdkClock.h"
#include "runtime/Timer.h"

namespace zem::platform::sim {

// The simulated world's agenda: jobs due at points of SDK time, run on one executor in deadline
// order, and in the order they were scheduled when due at the same moment, so the world's events
// keep their order whatever the timer queue does with ties. One timer on the SDK clock stands for
// the earliest job, so virtual time drives the world. Use from its executor only.
class SimScheduler {
 public:
  using Duration = runtime::SdkClock::duration;

  explicit SimScheduler(boost::asio::any_io_executor executor);
  ~SimScheduler();
  SimScheduler(const SimScheduler&) = delete;
  SimScheduler& operator=(const SimScheduler&) = delete;

  // Runs `job` after `delay` (zero: after the jobs already due now).
  void after(Duration delay, std::function<void()> job);

  boost::asio::any_io_executor executor() const { return executor_; }

 private:
  void arm();
  void fire();

  boost::asio::any_io_executor executor_;
  runtime::Timer timer_;
  std::multimap<runtime::SdkClock::time_point, std::function<void()>> jobs_;
  std::optional<runtime::SdkClock::time_point> armedFor_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace zem::platform::sim
