#include "platform/linux/NetlinkPathMonitor.h"

#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

namespace zem::platform {
namespace {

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
    alignas(nlmsghdr) char buffer[16384];
    bool done = false;
    while (!done) {
      ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      int left = static_cast<int>(n);
      for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, left);
           h = NLMSG_NEXT(h, left)) {
        if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
          done = true;
          break;
        }
        if (h->nlmsg_type != RTM_NEWROUTE) continue;
        auto* rt = static_cast<rtmsg*>(NLMSG_DATA(h));
        if (rt->rtm_table != RT_TABLE_MAIN) continue;
        NetlinkPathMonitor::Route route;
        route.isDefault = rt->rtm_dst_len == 0;
        route.isUnicast = rt->rtm_type == RTN_UNICAST;
        int attrLength = static_cast<int>(RTM_PAYLOAD(h));
        for (auto* a = RTM_RTA(rt); RTA_OK(a, attrLength); a = RTA_NEXT(a, attrLength)) {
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

}  // namespace

NetlinkPathMonitor::~NetlinkPathMonitor() {
  cancel();
}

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
  return NetworkPath{readSystemStatus()};
}

void NetlinkPathMonitor::setPathUpdateHandler(UpdateHandler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

void NetlinkPathMonitor::start(Post queue) {
  std::lock_guard lock(mutex_);
  if (thread_.joinable()) return;
  int sock = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  if (sock >= 0) {
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE |
                        RTMGRP_IPV6_ROUTE;
    if (::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(sock);
      sock = -1;
    }
  }
  stopFd_ = ::eventfd(0, EFD_CLOEXEC);
  thread_ = std::thread([this, sock, queue = std::move(queue)] { run(sock, queue); });
}

void NetlinkPathMonitor::run(int eventSocket, Post queue) {
  UpdateHandler handler;
  {
    std::lock_guard lock(mutex_);
    handler = handler_;
  }
  auto deliver = [&](NetworkPathStatus status) {
    if (handler) queue([handler, status] { handler(NetworkPath{status}); });
  };
  NetworkPathStatus last = readSystemStatus();
  deliver(last);
  // Without an event socket there is nothing to wait for but the stop.
  pollfd fds[2] = {{stopFd_, POLLIN, 0}, {eventSocket, POLLIN, 0}};
  const nfds_t count = eventSocket >= 0 ? 2 : 1;
  for (;;) {
    int n = ::poll(fds, count, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || (fds[0].revents & POLLIN)) break;
    if (count == 2 && fds[1].revents) {
      // Drain the batch; the events only say "look again".
      char buffer[8192];
      while (::recv(eventSocket, buffer, sizeof buffer, 0) > 0) {
      }
      NetworkPathStatus now = readSystemStatus();
      if (now != last) {
        last = now;
        deliver(now);
      }
    }
  }
  if (eventSocket >= 0) ::close(eventSocket);
}

void NetlinkPathMonitor::cancel() {
  std::thread thread;
  {
    std::lock_guard lock(mutex_);
    if (!thread_.joinable()) return;
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(stopFd_, &one, sizeof one);
    thread = std::move(thread_);
  }
  thread.join();
  ::close(stopFd_);
  stopFd_ = -1;
}

}  // namespace zem::platform
