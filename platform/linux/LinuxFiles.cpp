/*
 * Implements the file service on POSIX calls, rooted in one application directory. Directories are
 * created component by component with mode 0700. Appends go through a descriptor-owning writer
 * that retries short writes. Whole-file reads refuse links and anything that is not a regular
 * file. Atomic writes go through a flushed temporary file that is renamed over the target, after
 * which the parent directory is flushed too.
 */
#include "platform/linux/LinuxFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace zem::platform {
namespace {
namespace fs = std::filesystem;

// Owns `fd` and closes it when destroyed, so a scoped instance also closes the descriptor on every
// early return.
class FdWritableFile final : public WritableFile {
 public:
  explicit FdWritableFile(int fd) : fd_(fd) {}
  ~FdWritableFile() override { ::close(fd_); }

  // write() may take fewer bytes than asked, so the loop advances past what it took and retries
  // after EINTR. Any other error returns false, possibly after part of `data` was written. Empty
  // data returns true without calling write().
  bool append(std::string_view data) override {
    const char* p = data.data();
    size_t left = data.size();
    while (left > 0) {
      ssize_t n = ::write(fd_, p, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      p += n;
      left -= static_cast<size_t>(n);
    }
    return true;
  }

 private:
  int fd_;
};

// Adds the seconds and nanoseconds, then converts to the system clock's tick. For example, tv_sec
// 10 and tv_nsec 500000000 give 10.5 s after the epoch.
Files::Date toDate(const struct statx_timestamp& t) {
  return Files::Date(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec)));
}

// Falls back to "zemSdk-host" when the /proc link cannot be read or has no file name.
std::string programName() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec || exe.filename().empty() ? std::string("zemSdk-host") : exe.filename().string();
}
}  // namespace

LinuxFiles::LinuxFiles(Path applicationDirectory) : application_(std::move(applicationDirectory)) {}

std::optional<Files::Path> LinuxFiles::defaultApplicationDirectory(
    std::string_view applicationName) {
  // An empty name takes the program's file name, which then passes the same check. The view built
  // with an explicit length of two makes the search reject '\0' as well as '/'.
  const std::string name = applicationName.empty() ? programName() : std::string(applicationName);
  // One path component, so that no name can lead out of the SDK's directory.
  if (name == "." || name == ".." ||
      name.find_first_of(std::string_view("/\0", 2)) != std::string::npos)
    return std::nullopt;
  // An unset or empty XDG_DATA_HOME falls back to HOME, then to /tmp. For example, HOME=/home/u
  // and name "app" give /home/u/.local/share/zemSdk/app.
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  fs::path base;
  if (dataHome && *dataHome) {
    base = dataHome;
  } else {
    const char* home = std::getenv("HOME");
    base = fs::path(home && *home ? home : "/tmp") / ".local" / "share";
  }
  return base / "zemSdk" / name;
}

// Creates the directory on every call but returns the path even if creation failed.
Files::Path LinuxFiles::documentsDirectory() {
  const Path documents = application_ / "Documents";
  makePrivateDirectories(documents);
  return documents;
}

Files::Path LinuxFiles::applicationDataDirectory() {
  makePrivateDirectories(application_);
  return application_;
}

bool LinuxFiles::exists(const Path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

bool LinuxFiles::createDirectories(const Path& path) {
  return makePrivateDirectories(path);
}

bool LinuxFiles::makePrivateDirectories(const Path& path) {
  // Created 0700 whatever the umask: no other user may add, replace or read what the
  // application keeps there. Directories that exist already keep their mode.
  Path partial;
  // Iterating a path yields its components, so "/a/b" tries mkdir on "/", "/a" and "/a/b". An
  // existing component reports EEXIST and is passed over. A regular file in a middle position
  // makes the next mkdir fail; a regular file at the end is caught by the final is_directory
  // check.
  for (const Path& part : path) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  std::error_code ec;
  return fs::is_directory(path, ec);
}

bool LinuxFiles::createFile(const Path& path) {
  // Creates the file if it is missing and leaves an existing one's contents alone (no O_TRUNC).
  // The 0644 mode is narrowed by the umask.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

std::unique_ptr<WritableFile> LinuxFiles::openForAppend(const Path& path) {
  // Without O_CREAT this returns nullptr for a missing file, so it must be created first, for
  // example with createFile. O_APPEND puts every write at the current end.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::make_unique<FdWritableFile>(fd);
}

// Returns nullopt when the directory cannot be opened. Names starting with a dot are left out.
std::optional<std::vector<std::string>> LinuxFiles::listDirectory(const Path& path) {
  std::error_code ec;
  fs::directory_iterator it(path, ec);
  if (ec) return std::nullopt;
  std::vector<std::string> names;
  for (const auto& entry : it) {
    std::string name = entry.path().filename().string();
    if (!name.empty() && name[0] != '.') names.push_back(std::move(name));
  }
  return names;
}

std::optional<Files::Attributes> LinuxFiles::attributes(const Path& path) {
  struct statx st {};
  // Asks for the birth time too, but it is copied only when the returned mask reports it.
  // Otherwise creationDate keeps its default.
  if (::statx(AT_FDCWD, path.c_str(), AT_STATX_SYNC_AS_STAT, STATX_BTIME | STATX_MTIME, &st) != 0) {
    return std::nullopt;
  }
  Attributes a;
  a.modificationDate = toDate(st.stx_mtime);
  if (st.stx_mask & STATX_BTIME) a.creationDate = toDate(st.stx_btime);
  return a;
}

bool LinuxFiles::remove(const Path& path) {
  std::error_code ec;
  // Returns false both when nothing was there and on error, since the error code swallows
  // exceptions.
  return fs::remove(path, ec);
}

bool LinuxFiles::moveItem(const Path& from, const Path& to) {
  // RENAME_NOREPLACE makes the move fail when `to` already exists, instead of replacing it.
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

std::optional<std::string> LinuxFiles::readFile(const Path& path) {
  // As the keychain reads its items: a link in the file's place is not followed, and O_NONBLOCK
  // keeps a FIFO planted there from stalling the caller; only a regular file is read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  // Stays nullopt on a read error or a non-regular file, so a partial read never reaches the
  // caller.
  std::optional<std::string> contents;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    std::string data;
    char buffer[8192];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      if (n == 0) {
        contents = std::move(data);
        break;
      }
      data.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return contents;
}

bool LinuxFiles::writeFileAtomically(const Path& path, std::string_view contents,
                                     std::filesystem::perms mode) {
  // The pid and a process-wide counter keep temporary names distinct across processes and threads.
  // For example, the third call in pid 4242 for "cfg" uses "cfg.tmp.4242.2".
  static std::atomic<unsigned> counter{0};
  Path tmp = path;
  tmp += ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter++);
  // O_NOFOLLOW refuses a link at the temporary name, and O_TRUNC empties a leftover file of the
  // same name.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                  static_cast<mode_t>(mode));
  if (fd < 0) return false;
  // The umask may have narrowed the mode; set exactly what was asked for.
  bool ok = ::fchmod(fd, static_cast<mode_t>(mode)) == 0;
  FdWritableFile file(fd);
  // Each step runs only if the one before succeeded. The fsync comes before the rename, so the
  // name never points at data still unflushed.
  ok = ok && file.append(contents) && ::fsync(fd) == 0;
  // rename() replaces `path` in one step, so a reader sees the old contents or the new ones, never
  // a mix.
  if (ok && ::rename(tmp.c_str(), path.c_str()) == 0) {
    // The rename itself is durable only once the directory is: without this, a power loss could
    // bring the old file back.
    const int directory = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // If the directory cannot be opened its flush is skipped, and the write still counts as done.
    if (directory >= 0) {
      ::fsync(directory);
      ::close(directory);
    }
    return true;
  }
  ::unlink(tmp.c_str());
  // Reached after a failed chmod, write, fsync or rename; the temporary has already been unlinked.
  return false;
}

}  // namespace zem::platform
