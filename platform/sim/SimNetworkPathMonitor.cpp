/*
 * Passes the world's network state to one handler through the queue given at start: start posts
 * the current path once, and each later deliver from the world posts one update until cancel. One
 * mutex guards the handler, queue and started flag.
 */
#include "platform/sim/SimNetworkPathMonitor.h"

#include "platform/sim/SimWorld.h"

namespace zem::platform::sim {
namespace {
NetworkPath pathOf(bool satisfied) {
  return NetworkPath{satisfied ? NetworkPathStatus::satisfied : NetworkPathStatus::unsatisfied};
}
}  // namespace

NetworkPath SimNetworkPathMonitor::currentPath() const {
  return pathOf(world_.networkSatisfied());
}

void SimNetworkPathMonitor::setPathUpdateHandler(UpdateHandler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

void SimNetworkPathMonitor::start(Post queue) {
  {
    std::lock_guard lock(mutex_);
    // A second start is ignored and posts no second initial path.
    if (started_) return;
    started_ = true;
    queue_ = std::move(queue);
  }
  deliver(world_.networkSatisfied());
}

void SimNetworkPathMonitor::cancel() {
  std::lock_guard lock(mutex_);
  started_ = false;
}

void SimNetworkPathMonitor::deliver(bool satisfied) {
  std::lock_guard lock(mutex_);
  if (!started_ || !handler_) return;
  // The handler is captured by value, so replacing it later leaves queued updates unchanged.
  queue_([handler = handler_, path = pathOf(satisfied)] { handler(path); });
}

}  // namespace zem::platform::sim
