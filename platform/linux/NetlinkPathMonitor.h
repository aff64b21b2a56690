#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zem/platform/NetworkPathMonitor.h"

namespace zem::platform {

// The network path from the kernel: a thread listens to the netlink link, address and route
// events and, after each batch, looks at the interfaces and the routing table again. The path is
// satisfied when an interface other than loopback is up with an address and a default route
// exists. Delivers the path at start, then one update each time the status changes.
class NetlinkPathMonitor final : public NetworkPathMonitor {
 public:
  // What the evaluation looks at, so that the rule can be checked without a kernel.
  struct Interface {
    std::string name;
    bool up = false;
    bool loopback = false;
    bool hasAddress = false;
  };
  struct Route {
    std::string interfaceName;  // empty when the route names none
    bool isDefault = false;     // destination prefix length 0
    bool isUnicast = true;      // not unreachable, blackhole or prohibit
  };

  NetlinkPathMonitor() = default;
  ~NetlinkPathMonitor() override;

  NetworkPath currentPath() const override;
  void setPathUpdateHandler(UpdateHandler handler) override;
  void start(Post queue) override;
  void cancel() override;

  // Applies the rule above.
  static NetworkPathStatus evaluate(const std::vector<Interface>& interfaces,
                                    const std::vector<Route>& routes);
  // Reads the system's interfaces and routes now and applies the rule.
  static NetworkPathStatus readSystemStatus();

 private:
  void run(int eventSocket, Post queue);

  UpdateHandler handler_;
  std::thread thread_;
  int stopFd_ = -1;
  std::mutex mutex_;
};

}  // namespace zem::platform
