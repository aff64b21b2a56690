// The backend client where the machine's network is not what a developer's machine offers: no
// network at all, and no /etc/hosts. Each case runs in a child process inside namespaces of its
// own, made as root or inside a user namespace (`unshare -rn` does the same), and is skipped
// where neither can be made.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "BackendEmulator.h"
#include "platform/linux/BeastHttpTransport.h"
#include "platform/linux/LinuxFiles.h"
#include "platform/linux/NetlinkPathMonitor.h"
#include "runtime/Runtime.h"
#include "support/TempDir.h"
#include "zemSdk/logging/LogManager.h"
#include "zemSdk/network/InMemoryCredentialStore.h"
#include "zemSdk/network/NetworkManager.h"

namespace zem {
namespace {

// What a child reports: passed (empty text), failed or skipped, with the reason.
struct ChildResult {
  enum class Kind { passed, failed, skipped };
  Kind kind = Kind::passed;
  std::string text;

  static ChildResult fail(std::string why) { return {Kind::failed, std::move(why)}; }
  static ChildResult skip(std::string why) { return {Kind::skipped, std::move(why)}; }
};

constexpr int kSkipped = 77;

bool writeFile(const char* path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  return static_cast<bool>(out.flush());
}

// Enters new namespaces of `flags` (CLONE_NEW...), inside a new user namespace that maps this
// user to root when the process may not make them itself. Returns the failure, or "".
std::string enterNamespaces(int flags) {
  if (::unshare(flags) == 0) return "";
  const auto uid = ::getuid();
  const auto gid = ::getgid();
  if (::unshare(CLONE_NEWUSER | flags) != 0) {
    return std::string("cannot make namespaces: ") + std::strerror(errno);
  }
  if (!writeFile("/proc/self/setgroups", "deny") ||
      !writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
      !writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
    return "cannot map the user into its namespace";
  }
  return "";
}

// Runs `body` in a child process inside new namespaces of `flags`, and reports what it returned.
ChildResult runIsolated(int flags, const std::function<ChildResult()>& body) {
  int pipeEnds[2];
  if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return ChildResult::fail("pipe failed");
  const pid_t pid = ::fork();
  if (pid < 0) return ChildResult::fail("fork failed");
  if (pid == 0) {
    ::close(pipeEnds[0]);
    // A hung child ends instead of holding the test.
    ::alarm(120);
    ChildResult result;
    if (auto failure = enterNamespaces(flags); !failure.empty()) {
      result = ChildResult::skip(failure);
    } else {
      try {
        result = body();
      } catch (const std::exception& e) {
        result = ChildResult::fail(e.what());
      }
    }
    const auto written = ::write(pipeEnds[1], result.text.data(), result.text.size());
    (void)written;
    ::_exit(result.kind == ChildResult::Kind::passed    ? 0
            : result.kind == ChildResult::Kind::skipped ? kSkipped
                                                        : 1);
  }
  ::close(pipeEnds[1]);
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = ::read(pipeEnds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipeEnds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  if (WIFEXITED(status) && WEXITSTATUS(status) == kSkipped) return ChildResult::skip(text);
  if (WIFSIGNALED(status)) {
    return ChildResult::fail("the child died of signal " + std::to_string(WTERMSIG(status)));
  }
  return ChildResult::fail(text);
}

void report(const ChildResult& result) {
  if (result.kind == ChildResult::Kind::skipped) GTEST_SKIP() << result.text;
  if (result.kind == ChildResult::Kind::failed) ADD_FAILURE() << result.text;
}

// A backend client of its own, with the Linux transport and path monitor, run in real time.
class Client {
 public:
  Client(std::string origin, const std::string& caFile)
      : runtime_(runtime::Runtime::Mode::manual), files_(dir_.path()), logger_(files_) {
    platform::BeastHttpTransport::Options options;
    options.extraCaFile = caFile;
    options.serialExecutor = true;
    options.pathMonitor = std::make_shared<platform::NetlinkPathMonitor>(runtime_.main());
    NetworkManager::Config config;
    config.runtime = &runtime_;
    config.transport = std::make_shared<platform::BeastHttpTransport>(runtime_.main(), options);
    config.credentials =
        std::make_shared<InMemoryCredentialStore>("demo-api-key", "", "demo-refresh-token");
    config.logger = &logger_;
    config.origin = [origin = std::move(origin)] { return origin; };
    config.console = [](std::string_view) {};
    manager_ = std::make_unique<NetworkManager>(std::move(config));
  }

  // Fetches a nonce; returns "" on success, else the failure's text form.
  std::string nonceFailure() {
    bool done = false;
    std::string failure;
    boost::asio::co_spawn(
        runtime_.main(),
        [&]() -> boost::asio::awaitable<void> {
          try {
            co_await manager_->request(Endpoint::Nonce{});
          } catch (const NetworkError& e) {
            failure = e.what();
          }
          done = true;
        },
        boost::asio::detached);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done && std::chrono::steady_clock::now() < end) {
      if (runtime_.mainContext().stopped()) runtime_.mainContext().restart();
      runtime_.mainContext().run_one_for(std::chrono::milliseconds(10));
    }
    return done ? failure : "no answer within 30 s";
  }

 private:
  test::TempDir dir_;
  runtime::Runtime runtime_;
  platform::LinuxFiles files_;
  LogManager logger_;
  std::unique_ptr<NetworkManager> manager_;
};

// Offline, a name lookup fails as "host not found"; the path monitor tells that the device has
// no usable path, so the request fails as not connected, as one to an address does.
TEST(IsolatedNetworkTest, WithoutAnyNetworkARequestFailsWithNoInternet) {
  report(runIsolated(CLONE_NEWNET, [] {
    if (platform::NetlinkPathMonitor::readSystemStatus() == platform::NetworkPathStatus::satisfied)
      return ChildResult::fail("the empty network namespace has a usable path");
    for (const char* origin : {"https://backend.zem-test.invalid", "https://203.0.113.7:8443"}) {
      const auto failure = Client(origin, "").nonceFailure();
      if (failure != "noInternet") {
        return ChildResult::fail(std::string(origin) + " failed with " +
                                 (failure.empty() ? "nothing" : failure));
      }
    }
    return ChildResult();
  }));
}

// A fresh minimal root has no /etc/hosts, so no name "localhost": the emulator hands out the
// address it listens on.
TEST(IsolatedNetworkTest, TheEmulatorIsReachableWithoutEtcHosts) {
  report(runIsolated(CLONE_NEWNS, [] {
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return ChildResult::skip("cannot make the mounts private");
    if (std::filesystem::exists("/etc/hosts") &&
        ::mount("/dev/null", "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) {
      return ChildResult::skip("cannot hide /etc/hosts");
    }
    addrinfo* found = nullptr;
    if (::getaddrinfo("localhost", nullptr, nullptr, &found) == 0) {
      ::freeaddrinfo(found);
      return ChildResult::skip("\"localhost\" resolves without /etc/hosts here");
    }
    backend::BackendEmulator::Options options;
    options.seed = backend::BackendEmulator::defaultSeed();
    backend::BackendEmulator emulator(std::move(options));
    const auto failure = Client(emulator.origin(), emulator.caFile().string()).nonceFailure();
    if (!failure.empty()) {
      return ChildResult::fail("a nonce from " + emulator.origin() + " failed with " + failure);
    }
    return ChildResult();
  }));
}

}  // namespace
}  // namespace zem
