/*
 * Runs a dbus-daemon owned by the test and starts helper processes with posix_spawn. The
 * constructor writes a bus configuration into the temporary directory and starts the daemon with a
 * pipe on its descriptor 3. It then reads the daemon's listening address from that pipe and points
 * DBUS_SYSTEM_BUS_ADDRESS at it. The destructor stops the daemon and restores or unsets the
 * variable. start and stop work for any child: start discards standard output, and stop sends
 * SIGTERM and reaps the process.
 */
#include "bluez/PrivateBus.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

extern char** environ;

namespace zem::test {
namespace {

// Builds null-terminated argv and envp arrays of pointers into `args` and into a local copy of the
// strings, which stay alive until posix_spawn returns. The `extraEnv` entries are placed ahead of
// the inherited environment.
pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
            const posix_spawn_file_actions_t* actions) {
  std::vector<char*> argv;
  for (const auto& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env(extraEnv);
  for (char** e = environ; *e; ++e)
    env.emplace_back(*e);
  std::vector<char*> envp;
  for (const auto& e : env)
    envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn does no PATH search, so args[0] must be a path to the program, and `args` must not
  // be empty.
  if (posix_spawn(&pid, argv[0], actions, nullptr, argv.data(), envp.data()) != 0)
    throw std::runtime_error("cannot start " + args[0]);
  return pid;
}

}  // namespace

PrivateBus::PrivateBus(const std::string& restrictions) {
  // Saved before the setenv below, so that the destructor can put back the old value or remove the
  // variable.
  if (const char* old = std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) previousAddress_ = old;
  const auto config = dir_.path() / "bus.conf";
  writeConfig(restrictions);
  int pipe[2];
  if (::pipe(pipe) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // --print-address=3 makes the daemon write its address to descriptor 3, so the pipe's write end
  // is duplicated onto 3 in the child.
  posix_spawn_file_actions_adddup2(&actions, pipe[1], 3);
  daemon_ = spawn(
      {"/usr/bin/dbus-daemon", "--config-file=" + config.string(), "--nofork", "--print-address=3"},
      {}, &actions);
  // The parent then closes its own write end, so the read loop sees end-of-file if the daemon
  // exits without printing instead of blocking.
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe[1]);
  // The daemon writes its address once it listens.
  char buffer[512];
  std::string line;
  ssize_t n;
  // Reads in chunks until a newline has arrived or read returns 0 or -1, because the address may
  // come in more than one chunk.
  while (line.find('\n') == std::string::npos && (n = ::read(pipe[0], buffer, sizeof buffer)) > 0)
    line.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe[0]);
  // Keeps only the first line. If nothing was read, find gives npos and the whole, empty, string
  // is kept.
  address_ = line.substr(0, line.find('\n'));
  // The destructor does not run when a constructor throws, so the daemon is stopped and reaped
  // here first.
  if (address_.empty()) {
    stop(daemon_);
    throw std::runtime_error("dbus-daemon did not start");
  }
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
}

void PrivateBus::writeConfig(const std::string& restrictions) {
  // A session-type bus on a unix socket inside the temporary directory. The default policy allows
  // sending to any destination, eavesdropping and owning any name. `restrictions` go after these
  // allow rules within the same policy element.
  std::ofstream(dir_.path() / "bus.conf")
      << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
         "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig><type>session</type><listen>unix:path="
      << (dir_.path() / "bus").string()
      << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
         "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
         "<allow eavesdrop=\"true\"/><allow own=\"*\"/>"
      << restrictions << "</policy></busconfig>\n";
}

PrivateBus::~PrivateBus() {
  stop(daemon_);
  if (previousAddress_) {
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", previousAddress_->c_str(), 1);
  } else {
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }
}

// Descriptor 1 is opened on /dev/null in the child. The file actions are destroyed on the success
// path and again before the exception is rethrown.
pid_t PrivateBus::start(const std::vector<std::string>& args,
                        const std::vector<std::string>& extraEnvironment) {
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  try {
    const auto pid = spawn(args, extraEnvironment, &quiet);
    posix_spawn_file_actions_destroy(&quiet);
    return pid;
  } catch (...) {
    posix_spawn_file_actions_destroy(&quiet);
    throw;
  }
}

// A pid of zero or less counts as not running. Setting -1 afterwards makes a second call, such as
// the destructor's after kill(), do nothing. waitpid reaps the child so that no zombie is left.
void PrivateBus::stop(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  pid = -1;
}

}  // namespace zem::test
