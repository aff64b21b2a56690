/*
 * Tells whether the device has a usable network path. It reads interfaces with getifaddrs and
 * dumps the main routing tables over rtnetlink, and evaluate combines the two into a status. A
 * started Watch subscribes to rtnetlink link, address and route events on a strand. After each
 * batch of events it reads the status again and posts a status to the handler only when it
 * changed. start and cancel are serialised by a mutex; the handler and queue in use are the ones
 * current at start.
 */
#include "platform/linux/NetlinkPathMonitor.h"

#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <cerrno>
#include <cstring>
#include <map>

#include "runtime/Serial.h"

namespace zem::platform {
namespace {

// getifaddrs yields one entry per address, so entries are merged by name and their flags OR-ed.
// For example, eth0 listed once with IPv4 and once with IPv6 becomes one interface. The result is
// sorted by name, and empty if the call fails.
std::vector<NetlinkPathMonitor::Interface> readInterfaces() {
  std::map<std::string, NetlinkPathMonitor::Interface> byName;
  struct ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return {};
  for (auto* a = list; a; a = a->ifa_next) {
    auto& i = byName[a->ifa_name];
    i.name = a->ifa_name;
    i.up = i.up || ((a->ifa_flags & IFF_UP) && (a->ifa_flags & IFF_RUNNING));
    i.loopback = i.loopback || (a->ifa_flags & IFF_LOOPBACK);
    if (a->ifa_addr && (a->ifa_addr->sa_family == AF_INET || a->ifa_addr->sa_family == AF_INET6)) {
      i.hasAddress = true;
    }
  }
  ::freeifaddrs(list);
  std::vector<NetlinkPathMonitor::Interface> out;
  for (auto& [name, i] : byName)
    out.push_back(i);
  return out;
}

// Dumps the main routing tables of both families through a request socket.
std::vector<NetlinkPathMonitor::Route> readRoutes() {
  std::vector<NetlinkPathMonitor::Route> routes;
  // Uses one request socket per family. If a socket cannot be made, the routes gathered so far are
  // returned; a failed send skips that family only.
  for (unsigned char family : {AF_INET, AF_INET6}) {
    int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) return routes;
    struct {
      nlmsghdr header;
      rtmsg message;
    } request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    request.message.rtm_family = family;
    if (::send(fd, &request, request.header.nlmsg_len, 0) < 0) {
      ::close(fd);
      continue;
    }
    // Aligned for nlmsghdr because the messages are read in place from the buffer.
    alignas(nlmsghdr) char buffer[16384];
    bool done = false;
    while (!done) {
      ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      // An error or end of stream ends this family with the routes read so far.
      if (n <= 0) break;
      int left = static_cast<int>(n);
      for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, left);
           h = NLMSG_NEXT(h, left)) {
        // NLMSG_DONE ends the multipart dump; an error message also ends it.
        if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
          done = true;
          break;
        }
        if (h->nlmsg_type != RTM_NEWROUTE) continue;
        auto* rt = static_cast<rtmsg*>(NLMSG_DATA(h));
        // Routes of other tables, such as the local table, are ignored.
        if (rt->rtm_table != RT_TABLE_MAIN) continue;
        NetlinkPathMonitor::Route route;
        route.isDefault = rt->rtm_dst_len == 0;
        route.isUnicast = rt->rtm_type == RTN_UNICAST;
        int attrLength = static_cast<int>(RTM_PAYLOAD(h));
        for (auto* a = RTM_RTA(rt); RTA_OK(a, attrLength); a = RTA_NEXT(a, attrLength)) {
          // The output interface index is turned into a name. If it cannot be resolved, the name
          // stays empty.
          if (a->rta_type == RTA_OIF && RTA_PAYLOAD(a) >= sizeof(int)) {
            int index = 0;
            std::memcpy(&index, RTA_DATA(a), sizeof index);
            char name[IF_NAMESIZE] = {};
            if (::if_indextoname(static_cast<unsigned>(index), name)) route.interfaceName = name;
          }
        }
        routes.push_back(route);
      }
    }
    ::close(fd);
  }
  return routes;
}

// Returns a non-blocking socket subscribed to the link, address and route events, or -1.
int openEventSocket() {
  const int socket = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  if (socket < 0) return -1;
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  // Any link, address or route change of either family wakes the watch.
  address.nl_groups =
      RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
  if (::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(socket);
    return -1;
  }
  return socket;
}

}  // namespace

// One started watch: the event socket, read on a strand of the monitor's executor, and what it
// delivers. The pending read shares it, so that it lives until the read ends, even after the
// monitor is gone.
class NetlinkPathMonitor::Watch : public std::enable_shared_from_this<Watch> {
 public:
  // The strand runs begin's work, the waits and stop's close one at a time, so socket_ and last_
  // are touched only there.
  Watch(const boost::asio::any_io_executor& executor, StatusReader readStatus,
        UpdateHandler handler, Post queue)
      : strand_(runtime::makeStrand(executor)),
        socket_(strand_),
        readStatus_(std::move(readStatus)),
        handler_(std::move(handler)),
        queue_(std::move(queue)) {}

  // Delivers the path now, then watches for changes.
  void begin() {
    boost::asio::post(strand_, [self = shared_from_this()] {
      // Subscribed before the first look, so that no change after it goes unnoticed. Without an
      // event socket there is nothing to watch: the path at the start is all.
      const int socket = openEventSocket();
      boost::system::error_code error;
      if (socket >= 0) {
        // If assigning fails, the descriptor is closed here. socket_ then stays closed, so
        // waitForEvents returns at once.
        self->socket_.assign(socket, error);
        if (error) ::close(socket);
      }
      self->last_ = self->readStatus_();
      self->deliver(self->last_);
      self->waitForEvents();
    });
  }

  // Delivers nothing from now on, and closes the socket on the strand.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    boost::asio::post(strand_, [self = shared_from_this()] {
      boost::system::error_code ignored;
      self->socket_.close(ignored);
    });
  }

 private:
  void waitForEvents() {
    // Without an open socket (none opened, or closed by stop) the chain of waits ends.
    if (!socket_.is_open()) return;
    socket_.async_wait(boost::asio::posix::stream_descriptor::wait_read,
                       [self = shared_from_this()](const boost::system::error_code& error) {
                         // After stop closes the socket, the wait completes with an error and is
                         // not renewed, so the self reference goes away.
                         if (error) return;
                         self->lookAgain();
                         self->waitForEvents();
                       });
  }

  void lookAgain() {
    // Drain the batch; the events only say "look again".
    char buffer[8192];
    // With MSG_DONTWAIT the loop stops once the queue is empty, so a burst of events costs a
    // single reread.
    while (::recv(socket_.native_handle(), buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
    }
    const NetworkPathStatus now = readStatus_();
    // For example, an address change that leaves the path satisfied delivers nothing.
    if (now == last_) return;
    last_ = now;
    deliver(now);
  }

  void deliver(NetworkPathStatus status) {
    // Under the lock: once stop() has returned, nothing more is posted.
    std::lock_guard lock(mutex_);
    // Uses the handler copied at start; an empty one delivers nothing.
    if (stopped_ || !handler_) return;
    queue_([handler = handler_, status] { handler(NetworkPath{status}); });
  }

  const boost::asio::any_io_executor strand_;
  boost::asio::posix::stream_descriptor socket_;
  const StatusReader readStatus_;
  const UpdateHandler handler_;
  const Post queue_;
  // Overwritten by the first reading in begin before any comparison.
  NetworkPathStatus last_ = NetworkPathStatus::unsatisfied;
  std::mutex mutex_;
  bool stopped_ = false;
};

NetlinkPathMonitor::NetlinkPathMonitor(boost::asio::any_io_executor executor,
                                       StatusReader readStatus)
    : executor_(std::move(executor)), readStatus_(std::move(readStatus)) {}

// Cancelling stops deliveries. A pending wait keeps its Watch alive until it ends.
NetlinkPathMonitor::~NetlinkPathMonitor() {
  cancel();
}

// Satisfied only when some interface is up, running, not loopback and has an IP address, and a
// main-table default unicast route leaves through such an interface. For example, only lo up gives
// unsatisfied; wlan0 with an address and a default route through it gives satisfied.
NetworkPathStatus NetlinkPathMonitor::evaluate(const std::vector<Interface>& interfaces,
                                               const std::vector<Route>& routes) {
  auto usable = [&](const std::string& name) {
    for (const auto& i : interfaces) {
      if (i.name == name) return i.up && !i.loopback && i.hasAddress;
    }
    return false;
  };
  bool anyUsable = false;
  for (const auto& i : interfaces)
    anyUsable = anyUsable || (i.up && !i.loopback && i.hasAddress);
  if (!anyUsable) return NetworkPathStatus::unsatisfied;
  for (const auto& r : routes) {
    // A route without a resolved interface name is accepted once some usable interface exists.
    if (r.isDefault && r.isUnicast && (r.interfaceName.empty() || usable(r.interfaceName))) {
      return NetworkPathStatus::satisfied;
    }
  }
  return NetworkPathStatus::unsatisfied;
}

NetworkPathStatus NetlinkPathMonitor::readSystemStatus() {
  return evaluate(readInterfaces(), readRoutes());
}

NetworkPath NetlinkPathMonitor::currentPath() const {
  // Reads the system afresh on each call rather than returning the last delivered status.
  return NetworkPath{readStatus_()};
}

// A running watch keeps the handler it copied at start; a new handler takes effect at the next
// start.
void NetlinkPathMonitor::setPathUpdateHandler(UpdateHandler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

void NetlinkPathMonitor::start(Post queue) {
  std::lock_guard lock(mutex_);
  // A second start while a watch runs is ignored, along with its queue.
  if (watch_) return;
  watch_ = std::make_shared<Watch>(executor_, readStatus_, handler_, std::move(queue));
  watch_->begin();
}

void NetlinkPathMonitor::cancel() {
  std::lock_guard lock(mutex_);
  if (!watch_) return;
  // stop() is called before the reset, so no delivery is posted after cancel returns.
  watch_->stop();
  watch_.reset();
}

}  // namespace zem::platform
