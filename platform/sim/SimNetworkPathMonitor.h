#pragma once

#include <mutex>

#include "zem/platform/NetworkPathMonitor.h"

namespace zem::platform::sim {

class SimWorld;

// The network path of a simulated phone, switched by the world: the path at start, then one
// update for each change the world simulates. Made by SimWorld.
class SimNetworkPathMonitor final : public NetworkPathMonitor {
 public:
  explicit SimNetworkPathMonitor(SimWorld& world) : world_(world) {}

  NetworkPath currentPath() const override;
  void setPathUpdateHandler(UpdateHandler handler) override;
  void start(Post queue) override;
  void cancel() override;

 private:
  friend class SimWorld;
  void deliver(bool satisfied);

  SimWorld& world_;
  std::mutex mutex_;
  UpdateHandler handler_;
  Post queue_;
  bool started_ = false;
};

}  // namespace zem::platform::sim
