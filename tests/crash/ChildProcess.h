#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <functional>
#include <string>

namespace zem::test {

// A forked child that reports its progress through a pipe, one marker character at a time, so
// that the parent can kill it at a chosen point of its work without waiting on any clock.
//
// The child runs only the body it is given and leaves with _exit: 0 when the body returns, 3 when
// it throws. REQUIRES: the parent has no other thread running SDK work while it forks.
class ChildProcess {
 public:
  // What the child's body reports through.
  class Reporter {
   public:
    explicit Reporter(int fd) : fd_(fd) {}
    void report(char marker) const {
      while (::write(fd_, &marker, 1) < 0 && errno == EINTR) {
      }
    }

   private:
    int fd_;
  };

  explicit ChildProcess(const std::function<void(const Reporter&)>& body) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      int status = 0;
      try {
        body(Reporter(fds[1]));
      } catch (const std::exception& e) {
        std::fprintf(stderr, "child failed: %s\n", e.what());
        status = 3;
      } catch (...) {
        status = 3;
      }
      ::_exit(status);
    }
    ::close(fds[1]);
    readEnd_ = fds[0];
  }

  ~ChildProcess() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (readEnd_ >= 0) ::close(readEnd_);
  }

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0 && readEnd_ >= 0; }

  // Reads markers until `count` have arrived in all; false if the child ended first.
  bool awaitReports(std::size_t count) {
    while (reports_.size() < count) {
      if (!readOne()) return false;
    }
    return true;
  }

  // Kills the child with SIGKILL, wherever it is, and reaps it. Returns every marker it reported.
  const std::string& kill() {
    ::kill(pid_, SIGKILL);
    return reap();
  }

  // Waits for the child to end by itself. Returns every marker it reported.
  const std::string& wait() { return reap(); }

  // The child's wait status once reaped.
  int status() const { return status_; }
  const std::string& reports() const { return reports_; }

 private:
  bool readOne() {
    char marker;
    for (;;) {
      const ssize_t n = ::read(readEnd_, &marker, 1);
      if (n == 1) {
        reports_ += marker;
        return true;
      }
      if (n < 0 && errno == EINTR) continue;
      return false;
    }
  }

  const std::string& reap() {
    if (!reaped_) {
      ::waitpid(pid_, &status_, 0);
      reaped_ = true;
      // What the child wrote before it ended is still in the pipe.
      while (readOne()) {
      }
    }
    return reports_;
  }

  pid_t pid_ = -1;
  int readEnd_ = -1;
  bool reaped_ = false;
  int status_ = 0;
  std::string reports_;
};

}  // namespace zem::test
