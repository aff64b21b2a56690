#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "zem/platform/NetworkPathMonitor.h"

namespace zem::platform {

// The network path from the kernel: the monitor listens to the netlink link, address and route
// events and, after each batch, looks at the interfaces and the routing table again. The path is
// satisfied when an interface other than loopback is up with an address and a default route
// exists. Delivers the path at start, then one update each time the status changes.
//
// Starts no thread: the events are read, and the system looked at, on the executor it is given
// (the runtime's), one step at a time.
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
  using StatusReader = std::function<NetworkPathStatus()>;

  // Watches on `executor`, looking at the system with `readStatus` (a test may look elsewhere).
  explicit NetlinkPathMonitor(boost::asio::any_io_executor executor,
                              StatusReader readStatus = readSystemStatus);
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
  class Watch;

  const boost::asio::any_io_executor executor_;
  const StatusReader readStatus_;
  UpdateHandler handler_;
  std::shared_ptr<Watch> watch_;
  std::mutex mutex_;
};

}  // namespace zem::platform
