/*
 * Prepares a run's root directory and measures its logs. prepare() refuses a path that is a file,
 * or a non-empty directory without the marker. Otherwise it creates or empties the directory and
 * writes the marker last, so the next run recognises the directory as its own.
 */
#include "RunDirectory.h"

#include <fstream>
#include <stdexcept>

namespace zem::simulator {

void RunDirectory::prepare() const {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (fs::exists(root_, ec)) {
    if (!fs::is_directory(root_, ec))
      throw std::runtime_error(root_.string() + " exists and is not a directory");
    const bool ours = fs::exists(root_ / kMarker, ec);
    // A directory that is only empty, with no marker, is also accepted.
    const bool empty = fs::is_empty(root_, ec);
    if (!ours && !empty)
      throw std::runtime_error(root_.string() +
                               " holds files zem-sim did not make; choose another --run-dir");
    for (const auto& entry : fs::directory_iterator(root_)) {
      // Owner permissions are added first, so read-only entries left by a run can still be
      // removed.
      fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ec);
      fs::remove_all(entry.path(), ec);
      if (ec) throw std::runtime_error("cannot empty " + root_.string() + ": " + ec.message());
    }
  } else {
    fs::create_directories(root_, ec);
    if (ec) throw std::runtime_error("cannot create " + root_.string() + ": " + ec.message());
  }
  std::ofstream marker(root_ / kMarker);
  marker << "made by zem-sim; the next run empties this directory\n";
  if (!marker) throw std::runtime_error("cannot write in " + root_.string());
}

std::uintmax_t RunDirectory::logBytes() const {
  namespace fs = std::filesystem;
  std::uintmax_t total = 0;
  std::error_code ec;
  // Any iteration error ends the loop, so a missing log directory gives 0.
  for (fs::directory_iterator it(logs(), ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code sizeError;
    // Only regular files directly under logs() count; subdirectories and unreadable sizes add
    // nothing.
    const auto size = it->is_regular_file(sizeError) ? it->file_size(sizeError) : 0;
    if (!sizeError) total += size;
  }
  return total;
}

}  // namespace zem::simulator
