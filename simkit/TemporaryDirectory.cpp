/*
 * Creates a directory with a unique name under the system temporary directory and removes it with
 * its contents on destruction. A moved-from object keeps an empty path and removes nothing.
 */
#include "simkit/TemporaryDirectory.h"

#include <stdlib.h>

#include <string>

namespace zem::sim {

std::optional<TemporaryDirectory> TemporaryDirectory::make(const std::string& prefix) {
  std::error_code ec;
  const auto parent = std::filesystem::temp_directory_path(ec);
  if (ec) return std::nullopt;
  std::string pattern = (parent / (prefix + "XXXXXX")).string();
  // mkdtemp replaces the six Xs in place, so pattern then holds the created path.
  if (!::mkdtemp(pattern.data())) return std::nullopt;
  return TemporaryDirectory(pattern);
}

TemporaryDirectory::TemporaryDirectory(TemporaryDirectory&& other) noexcept
    : path_(std::move(other.path_)) {
  other.path_.clear();
}

TemporaryDirectory::~TemporaryDirectory() {
  if (path_.empty()) return;
  std::error_code ignored;
  // Removal errors are ignored, because a destructor has no way to report them.
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace zem::sim
