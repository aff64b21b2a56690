#include "platform/linux/LinuxKeychain.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "platform/linux/LinuxFiles.h"

namespace zem::platform {
namespace {
namespace fs = std::filesystem;

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}
}  // namespace

LinuxKeychain::LinuxKeychain(fs::path directory) : directory_(std::move(directory)) {}

fs::path LinuxKeychain::defaultDirectory() {
  return LinuxFiles::defaultDocumentsDirectory().parent_path() / "Keychain";
}

bool LinuxKeychain::ensureDirectory() {
  std::error_code ec;
  fs::create_directories(directory_.parent_path(), ec);
  if (::mkdir(directory_.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  if (::lstat(directory_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    return false;
  // A directory someone widened is narrowed again before any secret goes in.
  if ((st.st_mode & 0777) != 0700 && ::chmod(directory_.c_str(), 0700) != 0) return false;
  return true;
}

fs::path LinuxKeychain::itemPath(std::string_view account) const {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string name = "item-";
  for (unsigned char c : account) {
    name.push_back(kDigits[c >> 4]);
    name.push_back(kDigits[c & 0xF]);
  }
  return directory_ / name;
}

KeychainStatus LinuxKeychain::add(std::string_view account, std::string_view data,
                                  KeychainAccessibility) {
  std::lock_guard lock(mutex_);
  if (!ensureDirectory()) return KeychainStatus::failure;
  static std::atomic<unsigned> counter{0};
  const fs::path target = itemPath(account);
  fs::path tmp =
      directory_ / (".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return KeychainStatus::failure;
  bool ok = ::fchmod(fd, 0600) == 0 && writeAll(fd, data) && ::fsync(fd) == 0;
  ::close(fd);
  KeychainStatus status = KeychainStatus::failure;
  // link() publishes the complete file under its name only if no item is there yet: an atomic
  // add that can never overwrite.
  if (ok) {
    if (::link(tmp.c_str(), target.c_str()) == 0) {
      status = KeychainStatus::success;
    } else if (errno == EEXIST) {
      status = KeychainStatus::duplicateItem;
    }
  }
  ::unlink(tmp.c_str());
  if (status == KeychainStatus::success) {
    int dfd = ::open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      ::fsync(dfd);
      ::close(dfd);
    }
  }
  return status;
}

KeychainReadResult LinuxKeychain::copyMatching(std::string_view account) {
  std::lock_guard lock(mutex_);
  int fd = ::open(itemPath(account).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    return {errno == ENOENT || errno == ENOTDIR ? KeychainStatus::itemNotFound
                                                : KeychainStatus::failure,
            {}};
  }
  std::string data;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return {KeychainStatus::failure, {}};
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return {KeychainStatus::success, std::move(data)};
}

KeychainStatus LinuxKeychain::remove(std::string_view account) {
  std::lock_guard lock(mutex_);
  if (::unlink(itemPath(account).c_str()) == 0) return KeychainStatus::success;
  return errno == ENOENT || errno == ENOTDIR ? KeychainStatus::itemNotFound
                                             : KeychainStatus::failure;
}

}  // namespace zem::platform
