#include "platform/linux/LinuxKeychain.h"

#include "platform/linux/LinuxFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>

namespace zem::platform {
namespace {
namespace fs = std::filesystem;

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool readAll(int fd, std::string& data) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    data.append(buffer, static_cast<std::size_t>(n));
  }
}

// A file descriptor, closed with the object.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_;
};
}  // namespace

// The item directory, opened for one operation after its checks.
class LinuxKeychain::Directory {
 public:
  // Opens `path`, creating it (0700, with its parents) when `create` and it is missing. status()
  // tells how it went: itemNotFound when it is missing and not created, failure when it is not
  // this user's own directory or cannot be opened.
  Directory(const fs::path& path, bool create) : fd_(open(path, create)) {
    if (!fd_.valid()) {
      status_ = errno == ENOENT && !create ? KeychainStatus::itemNotFound : KeychainStatus::failure;
      return;
    }
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
      status_ = KeychainStatus::failure;
      return;
    }
    // A directory someone widened is narrowed again before any secret goes in or comes out.
    if ((st.st_mode & 07777) != 0700 && ::fchmod(fd_.get(), 0700) != 0) {
      status_ = KeychainStatus::failure;
      return;
    }
    status_ = KeychainStatus::success;
  }

  KeychainStatus status() const { return status_; }
  int fd() const { return fd_.get(); }

 private:
  static int open(const fs::path& path, bool create) {
    if (create) {
      LinuxFiles::makePrivateDirectories(path.parent_path());
      ::mkdir(path.c_str(), 0700);
    }
    // O_NOFOLLOW: a link in the directory's place is refused, not followed.
    return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }

  Fd fd_;
  KeychainStatus status_ = KeychainStatus::failure;
};

LinuxKeychain::LinuxKeychain(fs::path directory) : directory_(std::move(directory)) {
  removeLeftoverTemporaries();
}

void LinuxKeychain::removeLeftoverTemporaries() {
  const Directory directory(directory_, false);
  if (directory.status() != KeychainStatus::success) return;
  DIR* listing = ::fdopendir(::dup(directory.fd()));
  if (!listing) return;
  // A write killed before it published its item leaves ".tmp-<pid>-<n>"; a live process may
  // still be writing its own.
  constexpr std::string_view prefix = ".tmp-";
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name.substr(0, prefix.size()) != prefix) continue;
    const long pid = std::strtol(name.data() + prefix.size(), nullptr, 10);
    if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
      ::unlinkat(directory.fd(), entry->d_name, 0);
  }
  ::closedir(listing);
}

std::string LinuxKeychain::itemName(std::string_view account) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string name = "item-";
  for (const unsigned char c : account) {
    name.push_back(kDigits[c / 16]);
    name.push_back(kDigits[c % 16]);
  }
  return name;
}

std::optional<std::string> LinuxKeychain::writeTemporary(const Directory& directory,
                                                         std::string_view data) {
  static std::atomic<unsigned> counter{0};
  std::string temporary = ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  bool written;
  {
    const Fd file(::openat(directory.fd(), temporary.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!file.valid()) return std::nullopt;
    written =
        ::fchmod(file.get(), 0600) == 0 && writeAll(file.get(), data) && ::fsync(file.get()) == 0;
  }
  if (!written) {
    ::unlinkat(directory.fd(), temporary.c_str(), 0);
    return std::nullopt;
  }
  return temporary;
}

KeychainStatus LinuxKeychain::add(std::string_view account, std::string_view data,
                                  KeychainAccessibility) {
  std::lock_guard lock(mutex_);
  const Directory directory(directory_, true);
  if (directory.status() != KeychainStatus::success) return KeychainStatus::failure;
  const std::optional<std::string> temporary = writeTemporary(directory, data);
  if (!temporary) return KeychainStatus::failure;
  KeychainStatus status = KeychainStatus::failure;
  // link() publishes the complete file under its name only if no item is there yet: an atomic
  // add that can never overwrite.
  if (::linkat(directory.fd(), temporary->c_str(), directory.fd(), itemName(account).c_str(), 0) ==
      0) {
    status = KeychainStatus::success;
  } else if (errno == EEXIST) {
    status = KeychainStatus::duplicateItem;
  }
  ::unlinkat(directory.fd(), temporary->c_str(), 0);
  if (status == KeychainStatus::success) ::fsync(directory.fd());
  return status;
}

KeychainStatus LinuxKeychain::replace(std::string_view account, std::string_view data,
                                      KeychainAccessibility) {
  std::lock_guard lock(mutex_);
  const Directory directory(directory_, true);
  if (directory.status() != KeychainStatus::success) return KeychainStatus::failure;
  const std::optional<std::string> temporary = writeTemporary(directory, data);
  if (!temporary) return KeychainStatus::failure;
  if (::renameat(directory.fd(), temporary->c_str(), directory.fd(), itemName(account).c_str()) !=
      0) {
    ::unlinkat(directory.fd(), temporary->c_str(), 0);
    return KeychainStatus::failure;
  }
  ::fsync(directory.fd());
  return KeychainStatus::success;
}

KeychainReadResult LinuxKeychain::copyMatching(std::string_view account) {
  std::lock_guard lock(mutex_);
  const Directory directory(directory_, false);
  if (directory.status() != KeychainStatus::success) return {directory.status(), {}};
  // O_NONBLOCK: a FIFO planted under the item's name cannot stall the read.
  const Fd file(::openat(directory.fd(), itemName(account).c_str(),
                         O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!file.valid()) {
    return {errno == ENOENT ? KeychainStatus::itemNotFound : KeychainStatus::failure, {}};
  }
  struct stat st {};
  std::string data;
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || !readAll(file.get(), data))
    return {KeychainStatus::failure, {}};
  return {KeychainStatus::success, std::move(data)};
}

KeychainStatus LinuxKeychain::remove(std::string_view account) {
  std::lock_guard lock(mutex_);
  const Directory directory(directory_, false);
  if (directory.status() != KeychainStatus::success) return directory.status();
  if (::unlinkat(directory.fd(), itemName(account).c_str(), 0) == 0) return KeychainStatus::success;
  return errno == ENOENT ? KeychainStatus::itemNotFound : KeychainStatus::failure;
}

}  // namespace zem::platform
