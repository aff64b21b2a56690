#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "RunDirectory.h"
#include "RunSummary.h"
#include "Scenario.h"
#include "TimelineEvent.h"

namespace zem::backend {
class BackendEmulator;
}

namespace zem::simulator {

// Runs a scenario from start to end: prepares the run directory, starts the embedded backend
// emulator (or uses the given backend), runs each launch of the application in a process of its
// own (this program, started again with --launch), then reads the events, prints the timeline
// and the summary, and writes the picture and the summary files. Runs on the calling thread.
class RunDirector {
 public:
  // `self` is this program's executable; `scenarioFile` the file the launches read again.
  RunDirector(const Scenario& scenario, const CommandLine& commandLine, std::filesystem::path self);
  ~RunDirector();

  // Returns the exit status: 0 when every expectation held, 1 when one failed, 3 when the run
  // broke down. Throws ScenarioError for a scenario the backend cannot serve.
  int run();

  // The run directory zem-sim uses unless told another.
  static std::filesystem::path defaultRunDir(const Scenario& scenario);

 private:
  struct Launched {
    int status = 0;  // exit status, or 128 + signal
    long peakKb = 0;
    double cpuSeconds = 0;
  };

  void startBackend();
  Launched spawnLaunch(std::size_t index);
  std::vector<TimelineEvent> readEvents() const;
  std::string header() const;

  const Scenario& scenario_;
  const CommandLine& commandLine_;
  std::filesystem::path self_;
  RunDirectory dir_;
  std::unique_ptr<backend::BackendEmulator> emulator_;
  std::string origin_;
  std::string caFile_;
  std::string backendDescription_;
};

}  // namespace zem::simulator
