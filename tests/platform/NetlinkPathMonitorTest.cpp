#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/linux/NetlinkPathMonitor.h"

namespace zem {
namespace {

using platform::NetlinkPathMonitor;
using platform::NetworkPath;
using platform::NetworkPathStatus;

// A queue that keeps the posted jobs until the test runs them.
struct Queue {
  std::mutex mutex;
  std::vector<std::function<void()>> jobs;
  platform::Post post() {
    return [this](std::function<void()> job) {
      std::lock_guard lock(mutex);
      jobs.push_back(std::move(job));
    };
  }
  std::size_t size() {
    std::lock_guard lock(mutex);
    return jobs.size();
  }
  void runAll() {
    std::vector<std::function<void()>> now;
    {
      std::lock_guard lock(mutex);
      now = std::exchange(jobs, {});
    }
    for (auto& job : now)
      job();
  }
};

std::size_t threadCount() {
  return static_cast<std::size_t>(
      std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                    std::filesystem::directory_iterator()));
}

TEST(NetlinkPathMonitorTest, SatisfiedOnlyWithAnUpNonLoopbackAddressAndADefaultRoute) {
  using I = NetlinkPathMonitor::Interface;
  using R = NetlinkPathMonitor::Route;
  const I lo{"lo", true, true, true};
  const I eth{"eth0", true, false, true};
  const I ethDown{"eth0", false, false, true};
  const I ethBare{"eth0", true, false, false};
  const R viaEth{"eth0", true, true};
  const R viaLo{"lo", true, true};
  const R unreachable{"", true, false};
  const R subnetOnly{"eth0", false, true};
  struct Case {
    const char* what;
    std::vector<I> interfaces;
    std::vector<R> routes;
    NetworkPathStatus expected;
  };
  const Case cases[] = {
      {"ethernet with a default route",
       {lo, eth},
       {subnetOnly, viaEth},
       NetworkPathStatus::satisfied},
      {"loopback only", {lo}, {viaLo}, NetworkPathStatus::unsatisfied},
      {"interface down", {lo, ethDown}, {viaEth}, NetworkPathStatus::unsatisfied},
      {"no address", {lo, ethBare}, {viaEth}, NetworkPathStatus::unsatisfied},
      {"no default route", {lo, eth}, {subnetOnly}, NetworkPathStatus::unsatisfied},
      {"unreachable default", {lo, eth}, {unreachable}, NetworkPathStatus::unsatisfied},
      {"default route through loopback", {lo, eth}, {viaLo}, NetworkPathStatus::unsatisfied},
  };
  for (const auto& c : cases)
    EXPECT_EQ(NetlinkPathMonitor::evaluate(c.interfaces, c.routes), c.expected) << c.what;
}

// The monitor reads and delivers on the executor it is given, and starts no thread of its own.
TEST(NetlinkPathMonitorTest, StartDeliversTheCurrentPathOnTheGivenExecutorAndCancelStops) {
  boost::asio::io_context io;
  Queue queue;
  NetlinkPathMonitor monitor(io.get_executor());
  std::vector<NetworkPath> seen;
  monitor.setPathUpdateHandler([&](const NetworkPath& p) { seen.push_back(p); });
  const std::size_t threads = threadCount();
  monitor.start(queue.post());
  EXPECT_EQ(queue.size(), 0u) << "nothing is read or delivered inside start()";
  io.poll();
  EXPECT_EQ(threadCount(), threads);
  ASSERT_EQ(queue.size(), 1u);
  queue.runAll();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], monitor.currentPath()) << "the first delivery is the path at start";

  monitor.cancel();
  io.poll();
  EXPECT_EQ(queue.size(), 0u) << "nothing is posted after cancel()";
  // The watch has let go of its socket and of the executor.
  EXPECT_EQ(io.poll(), 0u);
  EXPECT_TRUE(io.stopped());
}

// Run in a child process with a network namespace of its own: bringing its loopback interface up
// sends link and address events, after which the monitor looks at the system again and delivers
// the change. Exits 0 when it did, 1 when it did not, 2 when no namespace can be made here.
int watchAnEventInAPrivateNetwork() {
  if (::unshare(CLONE_NEWNET) != 0) return 2;
  std::atomic<int> looks{0};
  // The first look finds no path, every later one finds it.
  auto readStatus = [&looks] {
    return looks++ == 0 ? NetworkPathStatus::unsatisfied : NetworkPathStatus::satisfied;
  };
  boost::asio::io_context io;
  Queue queue;
  NetlinkPathMonitor monitor(io.get_executor(), readStatus);
  std::vector<NetworkPathStatus> seen;
  monitor.setPathUpdateHandler([&](const NetworkPath& p) { seen.push_back(p.status); });
  monitor.start(queue.post());
  io.poll();

  const int socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  if (socket < 0 || ::ioctl(socket, SIOCGIFFLAGS, &request) != 0) return 1;
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
  if (::ioctl(socket, SIOCSIFFLAGS, &request) != 0) return 1;
  ::close(socket);

  // The kernel sends the events at once; the bound only keeps a broken monitor from hanging.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (queue.size() < 2 && std::chrono::steady_clock::now() < giveUp)
    io.run_one_for(std::chrono::milliseconds(100));
  queue.runAll();
  monitor.cancel();
  return seen == std::vector{NetworkPathStatus::unsatisfied, NetworkPathStatus::satisfied} ? 0 : 1;
}

TEST(NetlinkPathMonitorTest, AKernelEventMakesItLookAgainAndDeliverTheChange) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(watchAnEventInAPrivateNetwork());
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "no network namespace can be made here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace zem
