#pragma once

#include <functional>

#include "zem/Export.h"

#include "zem/platform/Post.h"

namespace zem::platform {

enum class NetworkPathStatus { satisfied, unsatisfied, requiresConnection };

// What the device's network looks like now.
struct ZEM_EXPORT NetworkPath {
  NetworkPathStatus status = NetworkPathStatus::unsatisfied;
  friend bool operator==(const NetworkPath&, const NetworkPath&) = default;
};

// Watches whether the device has a usable network path: the current path at any time, and once
// started, the path at the start and then one update per change.
//
// Updates arrive through the queue given to `start`, one at a time, in the order of the changes.
// `currentPath()` is safe from any thread; configure and start from one thread.
class ZEM_EXPORT NetworkPathMonitor {
 public:
  using UpdateHandler = std::function<void(const NetworkPath&)>;

  NetworkPathMonitor() = default;
  NetworkPathMonitor(const NetworkPathMonitor&) = delete;
  NetworkPathMonitor& operator=(const NetworkPathMonitor&) = delete;
  virtual ~NetworkPathMonitor() = default;

  virtual NetworkPath currentPath() const = 0;
  // REQUIRES: called before `start`.
  virtual void setPathUpdateHandler(UpdateHandler handler) = 0;
  // Starts watching; delivers the current path, then one update per change, through `queue`.
  virtual void start(Post queue) = 0;
  // Stops watching; no update is posted after it returns.
  virtual void cancel() = 0;
};

}  // namespace zem::platform
