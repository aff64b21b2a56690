#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace zem::sim {

// A fresh directory of the owner's only, under the temporary directory (TMPDIR), removed with
// everything in it when the object is destroyed.
class TemporaryDirectory {
 public:
  // Returns a new directory named `prefix` plus six random characters; nullopt when none can be
  // made.
  static std::optional<TemporaryDirectory> make(const std::string& prefix);

  TemporaryDirectory(TemporaryDirectory&& other) noexcept;
  TemporaryDirectory& operator=(TemporaryDirectory&&) = delete;
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
  ~TemporaryDirectory();

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit TemporaryDirectory(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;  // empty once moved from
};

}  // namespace zem::sim
