// zem-sim: runs a scenario through the SDK's public facade in a simulated world on virtual time.
// See tools/simulator/README.md.
#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "CommandLine.h"
#include "DeviceListing.h"
#include "RunDirector.h"
#include "ScenarioError.h"
#include "ScenarioLoader.h"
#include "launch/LaunchRunner.h"

namespace {

using namespace zem::simulator;

// Reads the running binary's path from /proc/self/exe. If that fails, it falls back to `argv0`
// made absolute against the current directory.
std::filesystem::path selfExecutable(const char* argv0) {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::absolute(argv0) : self;
}

// Credentials for a backend of one's own come from the environment, never the command line.
void applyCredentialsFromEnvironment(Scenario& scenario) {
  // Only the first user receives the credentials, and a variable that is not set leaves the
  // scenario's value in place.
  if (const char* key = std::getenv("ZEM_SIM_API_KEY")) scenario.users.front().apiKey = key;
  if (const char* token = std::getenv("ZEM_SIM_REFRESH_TOKEN"))
    scenario.users.front().refreshToken = token;
}

}  // namespace

// Exit codes: 0 for help and the device listing, 2 for a usage or scenario error, 3 for any other
// exception raised by the run director.
int main(int argc, char** argv) {
  CommandLine commandLine;
  try {
    // `argv[0]` is skipped, so the parser sees only the arguments.
    commandLine = CommandLine::parse(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const UsageError& e) {
    std::cerr << "zem-sim: " << e.what() << "\n\n" << CommandLine::usage();
    return 2;
  }
  if (commandLine.mode == CommandLine::Mode::help) {
    std::cout << CommandLine::usage();
    return 0;
  }

  Scenario scenario;
  try {
    scenario = ScenarioLoader::load(commandLine.scenario);
  } catch (const ScenarioError& e) {
    std::cerr << "zem-sim: " << commandLine.scenario.string() << ": " << e.what() << "\n";
    return 2;
  }
  // Environment credentials apply only when a backend is given on the command line.
  if (commandLine.backend) applyCredentialsFromEnvironment(scenario);

  switch (commandLine.mode) {
    case CommandLine::Mode::devices:
      std::cout << DeviceListing::render(scenario);
      return 0;
    case CommandLine::Mode::launch:
      LaunchRunner(scenario, {*commandLine.runDir, commandLine.backend.value_or(""),
                              commandLine.caFile ? commandLine.caFile->string() : "",
                              commandLine.launchIndex, commandLine.durableStorage})
          .run();
    default:
      break;
  }
  try {
    return RunDirector(scenario, commandLine, selfExecutable(argv[0])).run();
  } catch (const ScenarioError& e) {
    std::cerr << "zem-sim: " << commandLine.scenario.string() << ": " << e.what() << "\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "zem-sim: " << e.what() << "\n";
    return 3;
  }
}
