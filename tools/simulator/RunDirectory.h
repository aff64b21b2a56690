#pragma once

#include <cstdint>
#include <filesystem>

namespace zem::simulator {

// The directory of one run: the SDK's documents (database, logs), settings and keychain, the
// embedded backend's certificates, the event file, the SDK's console output and the results.
// zem-sim marks the directories it made, and empties only those.
class RunDirectory {
 public:
  explicit RunDirectory(std::filesystem::path root) : root_(std::move(root)) {}

  // Creates the directory, or empties it when an earlier run made it. Throws std::runtime_error
  // for a directory with other contents, which it leaves alone.
  void prepare() const;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path events() const { return root_ / "events.jsonl"; }
  std::filesystem::path sdkOutput() const { return root_ / "sdk-output.txt"; }
  std::filesystem::path logs() const { return root_ / "Documents" / "Logs"; }
  std::filesystem::path database() const { return root_ / "Documents" / "zem_sdk_database.sqlite"; }
  std::filesystem::path backend() const { return root_ / "backend"; }
  std::filesystem::path timeline() const { return root_ / "timeline.txt"; }
  std::filesystem::path picture() const { return root_ / "timeline.svg"; }
  std::filesystem::path summaryText() const { return root_ / "summary.txt"; }
  std::filesystem::path summaryJson() const { return root_ / "summary.json"; }

  // The size of the files under logs(), in bytes.
  std::uintmax_t logBytes() const;

  static constexpr const char* kMarker = ".zem-sim-run";

 private:
  std::filesystem::path root_;
};

}  // namespace zem::simulator
