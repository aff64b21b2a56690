// A minimal host application, through the public headers and the shared library alone: it starts
// the backend emulator in this process, runs the SDK on a simulated phone, and tells the whole
// story of a visit: a session, presence started, twenty minutes in a beacon's range on virtual
// time, the records the backend validated, a proof that fails while Bluetooth is withdrawn and
// why, and presence stopped. Exits 1 when a step fails.
#include <zem/Version.h>
#include <zem/ZemController.h>
#include <zem/sim/Backend.h>
#include <zem/sim/Phone.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <variant>

namespace {

using namespace std::chrono_literals;
using zem::ZemPresenceState;
using zem::ZemScanningState;

// Keeps the latest state and a count of each kind of callback the SDK delivers, so that main can
// compare them with the controller's accessors and the backend's counters. Every callback also
// prints a line.
class Listener : public zem::ZemController::ZemStateListener {
 public:
  void onSdkStateChanged(ZemPresenceState state) override {
    presence = state;
    std::printf("  presence: %s\n", std::string(zem::toString(state)).c_str());
  }
  void onScanningStateChanged(ZemScanningState state) override {
    scanning = state;
    std::printf("  scanning: %s\n", std::string(zem::toString(state)).c_str());
  }
  void onValidationRecordsChanged(
      const std::vector<zem::PresenceProofResponseDto>& records) override {
    ++recordChanges;
    std::printf("  records changed: %zu stored\n", records.size());
  }
  void onRegionEntered() override {
    ++regionEntries;
    std::printf("  region entered\n");
  }
  void onRegionExited() override {
    ++regionExits;
    std::printf("  region left\n");
  }
  // Why presence produces no proof, at the moment it happens.
  void onProofOutcome(const zem::ProofOutcome& outcome) override {
    // Accepted outcomes are only counted. Main later requires this count to equal the backend's
    // count of accepted proofs exactly.
    if (outcome.result == zem::ProofResult::accepted) {
      ++accepted;
      std::printf("  proof at beacon %u/%u accepted\n", outcome.major, outcome.minor);
      return;
    }
    // Only refusals and failures reach this point, and each one overwrites the last. The Bluetooth
    // check therefore sees the most recent failure cause, not the first.
    lastFailure = outcome.cause;
    std::printf("  proof at beacon %u/%u %s (%s): %s\n", outcome.major, outcome.minor,
                std::string(zem::toString(outcome.result)).c_str(),
                std::string(zem::toString(outcome.cause)).c_str(), outcome.message.c_str());
  }

  ZemPresenceState presence = ZemPresenceState::unknown;
  ZemScanningState scanning = ZemScanningState::unknown;
  int recordChanges = 0;
  int regionEntries = 0, regionExits = 0;
  unsigned long long accepted = 0;
  zem::ProofFailureCause lastFailure = zem::ProofFailureCause::none;
};

// Counts every failed check; main's exit status is 1 whenever this is non-zero.
int failures = 0;

// Records a failure without stopping, and returns the condition. Callers return early only where
// later steps depend on the one just checked.
bool check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "minimal-host: %s\n", what);
    ++failures;
  }
  return condition;
}

void step(const zem::sim::Phone& phone, const char* what) {
  // Prints the phone's virtual clock in UTC, not real time. Sixteen bytes hold "HH:MM:SS" and its
  // terminator.
  const auto t = std::chrono::system_clock::to_time_t(phone.now());
  char clock[16];
  std::strftime(clock, sizeof clock, "%H:%M:%S", std::gmtime(&t));
  std::printf("%s  %s\n", clock, what);
}

void printNotifications(const zem::sim::Phone& phone) {
  for (const auto& n : phone.notifications())
    std::printf("  notification %s: %s - %s\n", n.identifier.c_str(), n.title.c_str(),
                n.body.c_str());
}

void printRecord(const zem::PresenceProofResponseDto& record) {
  std::printf("  %s: %s (%s), organised by %s\n", record.id().c_str(), record.name().c_str(),
              record.type().c_str(), record.organizer().value_or("nobody named").c_str());
  // Missing locations or areas are replaced by an empty vector, so an absent list prints nothing
  // rather than failing.
  for (const auto& location : record.locations().value_or(std::vector<zem::EventLocationView>{})) {
    std::printf("    at %s, %s\n", location.name().c_str(), location.address().c_str());
    for (const auto& area : location.areas().value_or(std::vector<zem::EventAreaView>{}))
      std::printf("      area %s\n", area.name().c_str());
  }
}

}  // namespace

int main() {
  // Real elapsed time, measured against the virtual minutes the phone advances, for the summary
  // line.
  const auto realStart = std::chrono::steady_clock::now();

  // The backend, in this process, and the phone the SDK runs on: both before any SDK call.
  std::string error;
  // On failure, start and install return null and describe the cause in `error`.
  auto backend = zem::sim::Backend::start({}, &error);
  if (!check(backend != nullptr, "the backend emulator did not start")) {
    std::fprintf(stderr, "  %s\n", error.c_str());
    return 1;
  }
  zem::sim::Phone* phone = zem::sim::Phone::install(*backend, &error);
  if (!check(phone != nullptr, "the simulated phone could not be installed")) {
    std::fprintf(stderr, "  %s\n", error.c_str());
    return 1;
  }
  // Later steps use the first beacon and range index 0, so without a beacon there is nothing to
  // run.
  if (!check(!phone->beacons().empty(), "the backend's seed gave the phone no beacon")) return 1;

  auto listener = std::make_shared<Listener>();
  // The controller is pointed at the emulator's origin and CA file. The proximity notification's
  // body text set here is the one the welcome check below looks for.
  zem::ZemController& sdk = zem::ZemController::Builder().build("com.example.minimal-host");
  sdk.setBackendOrigin(backend->origin())
      .setTrustedCaFile(backend->caFile())
      .setBootAutoScan(false)
      .initNotificationData("Zem SDK", "Scanning for Beacons.", "Welcome",
                            "You are at an event location.")
      .setStateListener(listener);
  check(&zem::ZemController::shared() == &sdk, "shared() is not the built controller");
  check(sdk.stateListener() == listener, "the listener was not registered");

  step(*phone, "session opened");
  check(sdk.initSession(backend->apiKey(), backend->refreshToken()),
        "initSession refused the backend's credentials");

  step(*phone, "permissions granted");
  phone->grantAllPermissions();
  // SDK calls return futures. `settle` drives the phone until the future is ready and reports
  // whether it became ready. Because `&&` short-circuits, `get` runs only after `settle`
  // succeeded.
  auto granted = sdk.areAllPermissionsGranted();
  check(phone->settle(granted) && granted.get(), "the SDK does not see the permissions granted");

  step(*phone, "presence started");
  auto started = sdk.startPresence();
  // Without a result, nothing that follows can be checked meaningfully, so main stops here.
  if (!check(phone->settle(started), "startPresence never returned")) return 1;
  const auto result = started.get();
  check(std::holds_alternative<zem::ZemConnectionStateSuccess>(result),
        "startPresence did not succeed");
  check(listener->presence == ZemPresenceState::scanningInProgress, "presence is not scanning");
  check(sdk.presenceState() == listener->presence, "presenceState() disagrees with the listener");

  step(*phone, "walked into the range of the first beacon");
  const auto& beacon = phone->beacons().front();
  std::printf("  beacon %s, major %u, minor %u\n", beacon.uuid.c_str(), beacon.major, beacon.minor);
  phone->enterRange(0);
  // The phone runs until the predicate holds or two virtual minutes pass, whichever comes first.
  check(phone->runUntil([&] { return listener->presence == ZemPresenceState::insideBeaconRange; },
                        2min),
        "presence never reached insideBeaconRange");
  check(listener->regionEntries == 1, "onRegionEntered was not called once");
  printNotifications(*phone);
  bool welcomed = false;
  // Any one matching notification among all those shown is enough.
  for (const auto& n : phone->notifications())
    welcomed = welcomed || n.body == "You are at an event location.";
  check(welcomed, "no proximity notification was shown");

  step(*phone, "twenty minutes at the event");
  // Proofs are sent and validated during these twenty virtual minutes. Both the backend and the
  // listener must have seen them.
  phone->advance(20min);
  check(backend->acceptedProofs() > 0, "the backend accepted no proof");
  check(listener->accepted == backend->acceptedProofs(),
        "the accepted outcomes heard differ from the proofs the backend accepted");
  check(listener->recordChanges > 0, "onValidationRecordsChanged was never called");

  step(*phone, "records read");
  auto read = sdk.getValidationRecords();
  check(phone->settle(read), "getValidationRecords never returned");
  const auto records = read.get();
  for (const auto& record : records)
    printRecord(record);
  check(!records.empty(), "no records stored");

  step(*phone, "Bluetooth permission withdrawn for six minutes");
  phone->setPermission(zem::sim::Permission::bluetooth, false);
  // While Bluetooth is withdrawn, at least the latest proof attempt must have failed for that
  // cause. The permission is granted again afterwards, so the exit below happens with Bluetooth
  // available.
  phone->advance(6min);
  check(listener->lastFailure == zem::ProofFailureCause::bluetoothOff,
        "no proof failed for want of Bluetooth while it was withdrawn");
  phone->setPermission(zem::sim::Permission::bluetooth, true);

  step(*phone, "walked out of range");
  phone->leaveRange(0);
  // The phone notices the exit after half a minute without a signal; then the proofs end.
  phone->advance(1min);
  // A snapshot taken once the exit has been noticed; any rise over the next ten minutes means
  // proofs continued outside the range.
  const auto proofsInside = backend->acceptedProofs();
  step(*phone, "ten minutes away");
  phone->advance(10min);
  check(backend->acceptedProofs() == proofsInside, "proofs went on outside the beacon's range");
  check(listener->presence == ZemPresenceState::scanningInProgress,
        "presence is not back to scanning");
  check(listener->regionExits == 1, "onRegionExited was not called once");

  step(*phone, "presence stopped");
  auto stopped = sdk.stopPresence();
  check(phone->settle(stopped), "stopPresence never returned");
  // After stopping, both the presence state and the scanning state heard by the listener must read
  // not started.
  check(listener->presence == ZemPresenceState::scanningNotStarted &&
            listener->scanning == ZemScanningState::scanningNotStarted,
        "presence is not stopped");
  check(
      sdk.presenceState() == ZemPresenceState::scanningNotStarted && !sdk.isPresenceStartedByHost(),
      "the accessors do not tell presence stopped");

  // Held weakly: once the host lets go of its listener, the SDK has none.
  const int recordChanges = listener->recordChanges;
  listener.reset();
  // The SDK must now report no listener, not a dangling one.
  check(sdk.stateListener() == nullptr, "the SDK kept the listener alive");
  check(zemSdkWrapperVersionNumber == 1.0, "unexpected version number");

  const auto realMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - realStart)
                          .count();
  std::printf(
      "summary: %zu record(s) stored, %llu proof(s) accepted, records changed %d time(s); "
      "%lld ms of real time; %s",
      records.size(), static_cast<unsigned long long>(backend->acceptedProofs()), recordChanges,
      static_cast<long long>(realMs), reinterpret_cast<const char*>(zemSdkWrapperVersionString));
  // Exits 1 if any check failed, even though the run continued to the end.
  return failures == 0 ? 0 : 1;
}
