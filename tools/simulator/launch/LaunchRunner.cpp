/*
 * Runs one launch of a scenario in this process. It sets up a manual runtime on a virtual clock, a
 * seeded simulated world, a secret guard and an event recorder, then installs a platform whose
 * services record to the timeline and lets the host launch the SDK. Scenario events are replayed
 * in order, with each of the world's toggles applied at its own time before any event at or after
 * it. Time then runs to the launch's end. The SDK's output and, on the last launch, its stored
 * files are checked for secrets before the events are flushed and the process ends without
 * destructors.
 */
#include "launch/LaunchRunner.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

#include "EmulatorCrypto.h"
#include "SecretGuard.h"
#include "WorldSnapshot.h"
#include "launch/BeaconNames.h"
#include "launch/EventRecorder.h"
#include "launch/HostDriver.h"
#include "launch/LogWatcher.h"
#include "launch/NoSyncStorage.h"
#include "launch/RecordingBluetoothCentral.h"
#include "launch/RecordingHttpTransport.h"
#include "launch/RecordingLocationManager.h"
#include "launch/RecordingNotificationCenter.h"
#include "launch/WorldDriver.h"
#include "platform/linux/BeastHttpTransport.h"
#include "platform/linux/FileSettingsStore.h"
#include "platform/linux/LinuxFiles.h"
#include "platform/linux/LinuxKeychain.h"
#include "platform/sim/SimBluetoothCentral.h"
#include "platform/sim/SimLocationManager.h"
#include "platform/sim/SimNetworkPathMonitor.h"
#include "platform/sim/SimNotificationCenter.h"
#include "platform/sim/SimWorld.h"
#include "platform/sim/VirtualClock.h"
#include "platform/sim/VirtualTimeDriver.h"
#include "runtime/Runtime.h"
#include "zem/platform/Platform.h"
#include "zemSdk/signing/Base58.h"
#include "zemSdk/signing/Base64.h"

namespace zem::simulator {
namespace {
using Kind = TimelineEvent::Kind;

// Flushes stdio by hand because _Exit runs neither atexit handlers, stream flushing nor
// destructors, so nothing the SDK holds is torn down.
[[noreturn]] void endProcess(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

// A missing or unreadable file counts as size 0, so a later read from that offset returns the
// whole file.
std::uintmax_t sizeOf(const std::filesystem::path& file) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  return ec ? 0 : size;
}

// Returns everything from `offset` to the end, or an empty string if the file cannot be opened.
std::string readFrom(const std::filesystem::path& file, std::uintmax_t offset) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  in.seekg(static_cast<std::streamoff>(offset));
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A device's private key in every form it could leak in: raw bytes (a database or a binary file),
// hexadecimal in either case, Base64 and Base58.
void guardPrivateKey(SecretGuard& guard, const KeySeed& seed) {
  // Raw bytes, as they would appear in a database page or a binary file.
  std::string raw(seed.begin(), seed.end());
  std::string hex = backend::toHex(seed);
  std::string upperHex = hex;
  for (auto& c : upperHex)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  guard.add("private key", std::move(raw));
  guard.add("private key", std::move(hex));
  guard.add("private key", std::move(upperHex));
  guard.add("private key", base64Encode(seed));
  guard.add("private key", base58Encode(seed));
}

// Everything the SDK keeps outside its keychain: the database with its journals, the settings
// and the logs. The keychain is where credentials belong.
void checkStoredFiles(const std::filesystem::path& runDir, LogWatcher& watcher) {
  namespace fs = std::filesystem;
  // A missing area sets ec, so its loop never runs; an error partway through ends that area's
  // walk.
  for (const char* area : {"Documents", "Preferences"}) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(runDir / area, ec), end; !ec && it != end;
         it.increment(ec)) {
      if (!it->is_regular_file(ec)) continue;
      watcher.checkForSecrets(readFrom(it->path(), 0),
                              fs::relative(it->path(), runDir).generic_string());
    }
  }
}

}  // namespace

LaunchRunner::LaunchRunner(const Scenario& scenario, Config config)
    : scenario_(scenario), config_(std::move(config)) {}

void LaunchRunner::run() {
  const auto launches = scenario_.launches();
  // An index past the last launch is a setup error, giving exit status 3.
  if (config_.launchIndex >= launches.size()) {
    std::cerr << "zem-sim: the scenario has no launch " << config_.launchIndex << "\n";
    endProcess(3);
  }
  const auto& launch = launches[config_.launchIndex];
  // Only the last launch reads the final records and scans the stored files.
  const bool last = config_.launchIndex + 1 == launches.size();
  const auto& dir = config_.runDir;

  // Must come before anything opens a database, as NoSyncStorage requires.
  if (!config_.durableStorage) NoSyncStorage::install();

  // The SDK's threads are this one: a manual runtime driven on virtual time.
  auto runtime = std::make_shared<runtime::Runtime>(runtime::Runtime::Mode::manual);
  runtime::Runtime::install(runtime);
  // The clock starts at the scenario's start plus this launch's offset, so a relaunch continues
  // the scenario's time.
  auto clock = std::make_shared<platform::sim::VirtualClock>(
      scenario_.start +
          std::chrono::duration_cast<std::chrono::system_clock::duration>(launch.start),
      scenario_.utcOffset);
  platform::sim::VirtualTimeDriver driver(runtime->mainContext(), *clock);

  // The guard learns every secret the scenario knows before the recorder and the watchers are
  // built, so they have them from the first event.
  SecretGuard guard;
  for (const auto& user : scenario_.users) {
    guard.add("API key", user.apiKey);
    guard.add("refresh token", user.refreshToken);
  }
  for (const auto& beacon : scenario_.beacons)
    guardPrivateKey(guard, beacon.keySeed);
  EventRecorder recorder(dir / "events.jsonl", *clock, launch.start, guard);
  if (!recorder.isOpen()) {
    std::cerr << "zem-sim: cannot write " << (dir / "events.jsonl").string() << "\n";
    endProcess(3);
  }

  // Adding the launch index to the seed gives each launch its own random sequence, derived only
  // from the scenario.
  platform::sim::SimWorld world(runtime->main(), scenario_.seed + config_.launchIndex);
  WorldDriver worldDriver(scenario_, world, WorldSnapshot::before(scenario_, launch), recorder);
  BeaconNames names;
  for (std::size_t i = 0; i < scenario_.beacons.size(); ++i) {
    const auto& b = scenario_.beacons[i];
    names.addDevice(world.deviceIdentifier(i), b.name);
    names.addBeacon(*platform::Uuid::parse(b.uuid), b.major, b.minor, b.name);
  }
  // Lets the world's setup work run before the SDK's platform is installed.
  driver.runUntilIdle();

  // The phone's services: simulated radio, permissions, network and notifications; real files,
  // settings and keychain in the run directory, so that a relaunch finds them; the real HTTPS
  // client. Each recorded for the timeline on its way.
  auto files = std::make_shared<LogWatcher>(std::make_shared<platform::LinuxFiles>(dir), recorder);
  auto platform = std::make_shared<platform::Platform>();
  platform->clock = clock;
  platform->files = files;
  platform->settings =
      std::make_shared<platform::FileSettingsStore>(*files, dir / "Preferences" / "settings.json");
  platform->keychain = std::make_shared<platform::LinuxKeychain>(dir / "Keychain");
  platform->networkPathMonitor = world.networkPathMonitor();
  platform->notificationCenter =
      std::make_shared<RecordingNotificationCenter>(world.notificationCenter(), recorder);
  platform->locationManager =
      std::make_shared<RecordingLocationManager>(world.locationManager(), recorder, names);
  platform->bluetoothCentral =
      std::make_shared<RecordingBluetoothCentral>(world.bluetoothCentral(), recorder, names);
  // The backend's CA reaches the client the way a host gives it: setTrustedCaFile (HostDriver).
  platform::BeastHttpTransport::Options options;
  options.serialExecutor = true;
  options.pathMonitor = world.makeNetworkPathMonitor();
  platform->http = std::make_shared<RecordingHttpTransport>(
      std::make_shared<platform::BeastHttpTransport>(runtime->main(), options), recorder, names);
  platform::installPlatform(platform);

  const auto output = dir / "sdk-output.txt";
  // Flushing before measuring makes outputStart cover everything written so far, so the scan at
  // the end sees only this launch's output.
  std::fflush(stdout);
  const auto outputStart = sizeOf(output);

  recorder.record(Kind::launch, {}, config_.launchIndex == 0 ? "first launch" : "relaunch",
                  static_cast<std::int64_t>(config_.launchIndex));
  HostDriver host(scenario_, recorder, names, config_.backendOrigin, config_.caFile);
  host.launch(launch.bootstrapOnLaunch);

  // Advances virtual time to t, running timers on the way; a time already reached only drains
  // ready work, as time never runs backward.
  auto advanceTo = [&](Micros t) {
    const Micros now = recorder.now();
    if (t > now) {
      driver.advance(t - now);
    } else {
      driver.runUntilIdle();
    }
  };
  for (std::size_t i = launch.firstEvent; i < launch.endEvent; ++i) {
    const auto& event = scenario_.events[i];
    // Toggles due up to and including the event's time run first, each at its own time; a toggle
    // at the same time as the event comes before it.
    while (auto next = worldDriver.nextToggle()) {
      if (*next > event.at) break;
      advanceTo(*next);
      worldDriver.applyTogglesUntil(*next, true);
    }
    advanceTo(event.at);
    if (event.isHostCall()) {
      host.call(event);
    } else {
      worldDriver.apply(event);
    }
  }
  // After the last event, toggles strictly before the launch's end still apply; one exactly at the
  // end is not applied here.
  while (auto next = worldDriver.nextToggle()) {
    if (*next >= launch.end) break;
    advanceTo(*next);
    worldDriver.applyTogglesUntil(*next, true);
  }
  advanceTo(launch.end);

  if (last) {
    // A shared flag set by the host once the records are read; runUntil stops when it is true or
    // at the one-minute limit.
    auto done = std::make_shared<bool>(false);
    host.readFinalRecords(done);
    driver.runUntil([&] { return *done; }, std::chrono::minutes(1));
  }
  recorder.record(Kind::launchEnded, {}, last ? "end of run" : "relaunch",
                  static_cast<std::int64_t>(config_.launchIndex));

  std::fflush(stdout);
  // Only the output since outputStart is scanned, so an earlier launch's output is not reported
  // again.
  files->checkForSecrets(readFrom(output, outputStart), "the SDK's standard output");
  if (last) checkStoredFiles(dir, *files);
  // The events are flushed here because endProcess runs no destructors that could write them.
  recorder.flush();
  endProcess(0);
}

}  // namespace zem::simulator
