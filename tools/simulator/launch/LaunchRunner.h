#pragma once

#include <filesystem>
#include <string>

#include "Scenario.h"

namespace zem::simulator {

// One launch of the simulated application, in a process of its own: the world as the scenario
// left it, the SDK on a manual runtime and virtual time, the host's calls through the facade,
// and everything that happens written to the run's event file.
//
// A process per launch is what makes a relaunch real: every process-wide object of the SDK (the
// controller, the scanner, the pipeline, the network client) is gone, and only what the SDK
// persisted in the run directory (settings, keychain, database, logs) carries over.
class LaunchRunner {
 public:
  struct Config {
    std::filesystem::path runDir;
    std::string backendOrigin;
    std::string caFile;  // empty: the system's trust store only
    std::size_t launchIndex = 0;
    bool durableStorage = false;
  };

  LaunchRunner(const Scenario& scenario, Config config);

  // Runs the launch to its end and ends the process as the system ends an application: at once,
  // without destructors, after writing out the events. Exit status 0, or 3 when the launch could
  // not be set up (the reason on standard error).
  [[noreturn]] void run();

 private:
  const Scenario& scenario_;
  Config config_;
};

}  // namespace zem::simulator
