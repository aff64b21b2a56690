/*
 * Drives one run of a scenario. run() prepares the run directory, then startBackend() either seeds
 * and starts the embedded BackendEmulator or uses the given backend, setting origin_ and caFile_
 * that spawnLaunch() later passes on. Each launch is this executable started again with --launch
 * and waited for in turn, and its peak memory and CPU time are collected. Afterwards run() stops
 * the emulator, reads the event file, builds the RunSummary, and writes the timeline, table, JSON
 * and SVG files. It prints either the JSON alone or the header, timeline and table.
 */
#include "RunDirector.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>

#include "BackendEmulator.h"
#include "DeviceListing.h"
#include "ScenarioError.h"
#include "SummaryJson.h"
#include "SummaryTable.h"
#include "SvgTimeline.h"
#include "TimelinePrinter.h"

// The process environment, copied with the credentials filtered out for each launch.
extern char** environ;

namespace zem::simulator {
namespace {

// The credentials a user gives for their own backend; never passed on to the embedded one.
constexpr const char* kApiKeyVariable = "ZEM_SIM_API_KEY";
constexpr const char* kRefreshTokenVariable = "ZEM_SIM_REFRESH_TOKEN";

double cpuSeconds(const struct rusage& usage) {
  // Turns a timeval into seconds: 2 s and 500000 µs give 2.5.
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The stream is checked after writing, so a failure to open or to write both throw.
void writeFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

// The run directory is made absolute once, so every path printed or passed to the launches names
// the same place.
RunDirector::RunDirector(const Scenario& scenario, const CommandLine& commandLine,
                         std::filesystem::path self)
    : scenario_(scenario),
      commandLine_(commandLine),
      self_(std::move(self)),
      dir_(std::filesystem::absolute(commandLine.runDir ? *commandLine.runDir
                                                        : defaultRunDir(scenario))) {}

RunDirector::~RunDirector() = default;

std::filesystem::path RunDirector::defaultRunDir(const Scenario& scenario) {
  return std::filesystem::path("zem-sim-runs") / scenario.name;
}

void RunDirector::startBackend() {
  // With a backend given, no emulator runs, and a CA file is passed only if the user gave one.
  if (commandLine_.backend) {
    origin_ = *commandLine_.backend;
    if (commandLine_.caFile) caFile_ = std::filesystem::absolute(*commandLine_.caFile).string();
    backendDescription_ = "the backend at " + origin_;
    return;
  }
  backend::BackendEmulator::Options options;
  // The emulator starts from its default data, plus the API keys and refresh tokens of the
  // scenario's registered users.
  options.dataDir = dir_.backend();
  options.seed = backend::BackendEmulator::defaultSeed();
  for (const auto& user : scenario_.users) {
    if (!user.registered) continue;
    options.seed.apiKeys.push_back(user.apiKey);
    options.seed.refreshTokens.push_back(user.refreshToken);
  }
  // The scenario's beacons come first: the emulator answers with the first beacon that matches.
  std::vector<backend::Seed::Beacon> beacons;
  for (const auto& b : scenario_.beacons) {
    if (!b.registered) continue;
    // Every event id a registered beacon names must exist in the seed, or the scenario is rejected
    // before any launch.
    for (const auto& id : b.events) {
      if (!options.seed.events.count(id))
        throw ScenarioError(
            "beacon \"" + b.name + "\"",
            "names the event \"" + id + "\", which the embedded backend does not know");
    }
    backend::Seed::Beacon beacon;
    beacon.uuid = b.uuid;
    beacon.major = b.major;
    beacon.minor = b.minor;
    beacon.publicKey = DeviceListing::publicKey(b.keySeed);
    beacon.eventIds = b.events;
    beacons.push_back(std::move(beacon));
  }
  // The default beacons go after the scenario's, so the scenario's beacons win any match.
  beacons.insert(beacons.end(), options.seed.beacons.begin(), options.seed.beacons.end());
  options.seed.beacons = std::move(beacons);
  emulator_ = std::make_unique<backend::BackendEmulator>(std::move(options));
  origin_ = emulator_->origin();
  caFile_ = std::filesystem::absolute(emulator_->caFile()).string();
  backendDescription_ = "the embedded backend emulator at " + origin_;
}

RunDirector::Launched RunDirector::spawnLaunch(std::size_t index) {
  // Each launch gets its index, the run directory, the backend origin and the scenario file.
  std::vector<std::string> args = {self_.string(), "--launch",           std::to_string(index),
                                   "--run-dir",    dir_.root().string(), "--backend",
                                   origin_};
  if (commandLine_.durableStorage) args.push_back("--durable-storage");
  if (!caFile_.empty()) {
    args.push_back("--ca");
    args.push_back(caFile_);
  }
  args.push_back(commandLine_.scenario.string());
  std::vector<char*> argv;
  // The argv pointers point into `args`, which must stay alive until posix_spawn returns.
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<char*> env;
  for (char** e = environ; *e; ++e) {
    // A prefix match: any variable whose text starts with either name, value included, counts as a
    // credential.
    const bool credential =
        std::strncmp(*e, kApiKeyVariable, std::strlen(kApiKeyVariable)) == 0 ||
        std::strncmp(*e, kRefreshTokenVariable, std::strlen(kRefreshTokenVariable)) == 0;
    // Credentials reach a launch only when it talks to the user's own backend.
    if (!credential || commandLine_.backend) env.push_back(*e);
  }
  env.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // stdin is /dev/null; stdout is opened for appending, so every launch adds to the same
  // sdk-output.txt; stderr is inherited.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, dir_.sdkOutput().c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0600);
  pid_t pid = 0;
  // posix_spawn returns its error number rather than setting errno.
  const int spawned = posix_spawn(&pid, self_.c_str(), &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0)
    throw std::runtime_error("cannot start " + self_.string() + ": " + std::strerror(spawned));

  int status = 0;
  struct rusage usage {};
  // wait4 is retried when a signal interrupts it; the rusage it fills covers only this child.
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) throw std::runtime_error(std::string("wait4: ") + std::strerror(errno));
  }
  Launched out;
  out.peakKb = usage.ru_maxrss;
  out.cpuSeconds = cpuSeconds(usage);
  // A killed launch reports 128 plus the signal number: SIGKILL (9) gives 137.
  out.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return out;
}

std::vector<TimelineEvent> RunDirector::readEvents() const {
  std::ifstream in(dir_.events());
  std::vector<TimelineEvent> events;
  std::string line;
  for (std::size_t n = 1; std::getline(in, line); ++n) {
    auto event = TimelineEvent::fromJsonLine(line);
    if (!event)
      throw std::runtime_error(dir_.events().string() + ": line " + std::to_string(n) +
                               " is not an event");
    events.push_back(std::move(*event));
  }
  return events;
}

std::string RunDirector::header() const {
  return "zem-sim: scenario \"" + scenario_.name +
         "\": " + std::to_string(scenario_.beacons.size()) + " beacon(s), " +
         formatSpan(scenario_.duration) + " of virtual time, " + backendDescription_ + "\n" +
         (scenario_.description.empty() ? "" : scenario_.description + "\n") + "\n";
}

int RunDirector::run() {
  try {
    // Only a failure to prepare the directory is caught here; a ScenarioError from startBackend()
    // propagates to the caller.
    dir_.prepare();
  } catch (const std::exception& e) {
    std::cerr << "zem-sim: " << e.what() << "\n";
    return 3;
  }
  startBackend();

  const auto started = std::chrono::steady_clock::now();
  long appPeakKb = 0;
  double appCpu = 0;
  const auto launches = scenario_.launches();
  for (std::size_t i = 0; i < launches.size(); ++i) {
    const auto launched = spawnLaunch(i);
    // Peak memory is the largest over all launches, while CPU time is summed.
    appPeakKb = std::max(appPeakKb, launched.peakKb);
    appCpu += launched.cpuSeconds;
    // The first failing launch ends the run with 3, before any summary or file is written.
    if (launched.status != 0) {
      std::cerr << "zem-sim: launch " << i + 1 << " of the application ended with status "
                << launched.status << "; its output is in " << dir_.sdkOutput().string() << "\n";
      return 3;
    }
  }
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  emulator_.reset();

  const auto events = readEvents();
  auto summary = RunSummary::build(scenario_, events, wall);
  // RUSAGE_SELF measures this process only; the launches were measured separately.
  struct rusage self {};
  getrusage(RUSAGE_SELF, &self);
  summary.appPeakKb = appPeakKb;
  summary.simulatorPeakKb = self.ru_maxrss;
  summary.appCpuSeconds = appCpu;
  summary.simulatorCpuSeconds = cpuSeconds(self);
  summary.logBytes = dir_.logBytes();
  summary.files = {
      {"runDirectory", dir_.root().string()},  {"log", dir_.logs().string()},
      {"database", dir_.database().string()},  {"picture", dir_.picture().string()},
      {"timeline", dir_.timeline().string()},  {"summary", dir_.summaryJson().string()},
      {"sdkOutput", dir_.sdkOutput().string()}};

  const std::string timeline =
      TimelinePrinter::render(events, summary.attempts, {commandLine_.verbose});
  const std::string table = SummaryTable::render(summary);
  const std::string json = SummaryJson::render(summary);
  // All four files are written before anything is printed, so a write failure throws with no
  // output.
  writeFile(dir_.timeline(), header() + timeline);
  writeFile(dir_.summaryText(), table);
  writeFile(dir_.summaryJson(), json);
  writeFile(dir_.picture(), SvgTimeline::render(scenario_, events, summary));

  if (commandLine_.json) {
    std::cout << json;
  } else {
    if (!commandLine_.quiet) std::cout << header() << timeline;
    std::cout << table << "\nRun data in " << dir_.root().string() << ":\n"
              << "  log        " << dir_.logs().string() << "/\n"
              << "  database   " << dir_.database().string() << "\n"
              << "  picture    " << dir_.picture().string() << "\n"
              << "  timeline   " << dir_.timeline().string() << ", summary "
              << dir_.summaryJson().string() << "\n";
  }
  std::cout.flush();
  // 1 when any expectation failed; an empty expectation list passes.
  return summary.passed() ? 0 : 1;
}

}  // namespace zem::simulator
