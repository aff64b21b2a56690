#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zem::simulator {

// A command line zem-sim cannot run; the text says why.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What zem-sim was asked to do.
struct CommandLine {
  enum class Mode { run, devices, help, launch };

  Mode mode = Mode::run;
  std::filesystem::path scenario;
  // Another backend: its origin "https://host[:port]" and the CA file to trust for it.
  std::optional<std::string> backend;
  std::optional<std::filesystem::path> caFile;
  std::optional<std::filesystem::path> runDir;
  bool json = false;
  bool quiet = false;
  bool verbose = false;
  // Lets the application's database wait for the disk at each transaction, as on a phone.
  bool durableStorage = false;
  // Internal: run launch N of the scenario in this process (the simulator starts itself so).
  std::size_t launchIndex = 0;

  // Reads `args` (without the program name). Throws UsageError.
  static CommandLine parse(const std::vector<std::string>& args);
  static std::string usage();
};

}  // namespace zem::simulator
