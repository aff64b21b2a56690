#include "platform/sim/SimScheduler.h"

namespace zem::platform::sim {

SimScheduler::SimScheduler(boost::asio::any_io_executor executor)
    : executor_(executor), timer_(executor) {}

SimScheduler::~SimScheduler() {
  alive_.reset();
  timer_.invalidate();
}

void SimScheduler::after(Duration delay, std::function<void()> job) {
  if (delay < Duration::zero()) delay = Duration::zero();
  jobs_.emplace(runtime::SdkClock::now() + delay, std::move(job));
  arm();
}

void SimScheduler::arm() {
  if (jobs_.empty()) return;
  const auto due = jobs_.begin()->first;
  if (armedFor_ && *armedFor_ <= due) return;
  armedFor_ = due;
  timer_.expiresAt(due);
  timer_.asyncWait([this, weak = std::weak_ptr<bool>(alive_)](const boost::system::error_code& ec) {
    if (ec || weak.expired()) return;  // re-armed earlier, or the world is gone
    armedFor_.reset();
    fire();
  });
}

void SimScheduler::fire() {
  const auto now = runtime::SdkClock::now();
  while (!jobs_.empty() && jobs_.begin()->first <= now) {
    auto job = std::move(jobs_.begin()->second);
    jobs_.erase(jobs_.begin());
    job();  // may schedule more; those due now run in this same pass, after the ones before them
  }
  arm();
}

}  // namespace zem::platform::sim
