#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace zem::test {

// A dbus-daemon of the test's own, listening on a socket in a temporary directory. The process's
// DBUS_SYSTEM_BUS_ADDRESS points at it for the bus's lifetime, so the product finds it where it
// looks for the system bus. The daemon is stopped, and the directory removed, on destruction.
class PrivateBus {
 public:
  // Everything is allowed on the bus, except what the policy rules `restrictions` deny (such as
  // `<deny send_destination="..."/>`).
  explicit PrivateBus(const std::string& restrictions = {});
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  const std::string& address() const { return address_; }
  // The daemon dies: every connection to it breaks.
  void kill() { stop(daemon_); }
  const std::filesystem::path& directory() const { return dir_.path(); }
  // Writes the bus's configuration with the policy rules `restrictions`; the daemon reads it
  // again when asked to reload (org.freedesktop.DBus.ReloadConfig).
  void writeConfig(const std::string& restrictions);

  // Starts the program `args[0]` with `extraEnvironment` added to this process's environment and
  // its standard output discarded. Throws std::runtime_error when it cannot be started.
  static pid_t start(const std::vector<std::string>& args,
                     const std::vector<std::string>& extraEnvironment);
  // Stops a process started by start() and waits for it; sets `pid` to -1.
  static void stop(pid_t& pid);

 private:
  TempDir dir_;
  std::optional<std::string> previousAddress_;
  pid_t daemon_ = -1;
  std::string address_;
};

}  // namespace zem::test
