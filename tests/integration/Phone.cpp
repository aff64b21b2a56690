/*
 * Builds the one simulated phone shared by every test in the process and resets it to an ordinary
 * state before each case. The `Phone` environment is registered at static initialisation, and its
 * SetUp makes the temporary directory and the manual runtime. It also creates the virtual clock,
 * driver and world, and a backend emulator seeded with both users. It then installs a simulated
 * platform whose keychain passes through `DiskKeychain` and builds the controller against the
 * emulator. `PhoneTest` reuses that phone: each case's SetUp restores permissions, power and
 * network, walks the phone out of range, stops presence, wipes stored data and installs the case's
 * listener.
 */
#include "integration/Phone.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>

#include "platform/sim/MemoryKeychain.h"
#include "platform/sim/SimNotificationCenter.h"
#include "platform/sim/SimPlatform.h"
#include "zem/platform/Platform.h"
#include "zemSdk/logging/LogManager.h"

namespace zem::test {
namespace {

using namespace std::chrono_literals;
using L = platform::LocationAuthorizationStatus;

// gtest takes ownership of the environment and returns the same pointer, so the cast recovers the
// `Phone`.
Phone* const thePhone = static_cast<Phone*>(::testing::AddGlobalTestEnvironment(new Phone));

backend::BackendEmulator::Options backendOptions() {
  backend::BackendEmulator::Options o;
  o.seed = backend::BackendEmulator::defaultSeed();
  // The default seed plus both users' API keys and refresh tokens, so either user can open a
  // session.
  for (const User* user : {&kAlice, &kBob}) {
    o.seed.apiKeys.push_back(user->apiKey);
    o.seed.refreshTokens.push_back(user->refreshToken);
  }
  return o;
}

// The world's keychain on a disk that may be full or read-only.
class DiskKeychain final : public platform::KeychainWrapper {
 public:
  DiskKeychain(platform::Keychain& target, const std::atomic<Disk>& disk)
      : KeychainWrapper(target), disk_(disk) {}

  platform::KeychainStatus add(std::string_view account, std::string_view data,
                               platform::KeychainAccessibility a) override {
    // A full or read-only disk refuses new or changed data.
    if (disk_ != Disk::writable) return platform::KeychainStatus::failure;
    return KeychainWrapper::add(account, data, a);
  }
  platform::KeychainStatus replace(std::string_view account, std::string_view data,
                                   platform::KeychainAccessibility a) override {
    if (disk_ != Disk::writable) return platform::KeychainStatus::failure;
    return KeychainWrapper::replace(account, data, a);
  }
  platform::KeychainStatus remove(std::string_view account) override {
    // Removal fails only on a read-only disk; a full disk still frees space.
    if (disk_ == Disk::readOnly) return platform::KeychainStatus::failure;
    return KeychainWrapper::remove(account);
  }

 private:
  // A reference to the phone's atomic, so a call to `simulateDisk` takes effect on the next
  // keychain call.
  const std::atomic<Disk>& disk_;
};

}  // namespace

const User kAlice{"alice-api-key-0000000001",
                  "alice-refresh-token-00000000000000000000000000000000000000000001"};
const User kBob{"bob-api-key-000000000002",
                "bob-refresh-token-0000000000000000000000000000000000000000000002"};

namespace {
// The SDK's process-wide objects use the phone until the process ends: kept here, not leaked.
struct KeptForTheProcess {
  platform::sim::VirtualClock* clock = nullptr;
  platform::sim::VirtualTimeDriver* driver = nullptr;
  platform::sim::SimWorld* world = nullptr;
} kept;
}  // namespace

Phone& Phone::get() {
  return *thePhone;
}

void Phone::SetUp() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zem-phone-XXXXXX").string();
  // `mkdtemp` replaces the trailing XXXXXX in place, so the buffer must be writable.
  directory_ = ::mkdtemp(pattern.data());

  runtime_ = std::make_shared<runtime::Runtime>(runtime::Runtime::Mode::manual);
  runtime::Runtime::install(runtime_);
  clock_ = new platform::sim::VirtualClock();
  driver_ = new platform::sim::VirtualTimeDriver(runtime_->mainContext(), *clock_);
  // The world posts its events on the runtime's main queue, which the driver steps through virtual
  // time.
  world_ = new platform::sim::SimWorld(runtime_->main(), 2027);
  kept = {clock_, driver_, world_};
  emulator_ = std::make_unique<backend::BackendEmulator>(backendOptions());

  auto platform = platform::sim::makeSimPlatform(*world_, directory_);
  // Wraps the world's keychain, so the SDK's writes follow `disk_`.
  platform->keychain = std::make_shared<DiskKeychain>(*world_->keychain(), disk_);
  platform::installPlatform(platform);

  ZemController::Builder()
      .build("com.example.venues")
      .setTrustedCaFile(emulator_->caFile().string())
      .setBackendOrigin(emulator_->origin());
  world_->simulateLocationAuthorization(L::authorizedAlways);
  // Runs the authorization change through before any case starts.
  driver_->runUntilIdle();
}

void Phone::TearDown() {
  // Waits up to one minute of virtual time for the stop, then drains what remains before the
  // emulator and the directory go; errors on removal are ignored.
  auto stopped = controller().stopPresence();
  driver_->runUntil([&] { return stopped.wait_for(0s) == std::future_status::ready; }, 1min);
  driver_->runUntilIdle();
  emulator_.reset();
  std::error_code ignored;
  std::filesystem::remove_all(directory_, ignored);
}

std::size_t Phone::addBeacon(std::uint16_t minor, const std::string& eventId) {
  platform::sim::SimBeaconProfile profile;
  profile.uuid = platform::sim::SimWorld::serviceUuid();
  profile.major = 7;
  profile.minor = minor;
  profile.name = "ZEM-" + std::to_string(minor);
  const auto index = world_->addBeacon(profile);
  // The backend learns the same major and minor and the device's public key, linked to `eventId`,
  // so proofs from this beacon can be checked.
  backend::Seed::Beacon known;
  known.major = 7;
  known.minor = minor;
  known.publicKey = world_->devicePublicKey(index);
  known.eventIds = {eventId};
  emulator_->addBeacon(known);
  return index;
}

std::optional<std::string> Phone::keychainItem(const std::string& account) {
  // Reads the world's keychain directly, not through `DiskKeychain`, so reads work on any disk.
  auto read = world_->keychain()->copyMatching(account);
  if (read.status != platform::KeychainStatus::success) return std::nullopt;
  return read.data;
}

void Phone::simulateDisk(Disk disk) {
  disk_ = disk;
}

std::string Phone::logText() {
  std::string text;
  // Appends every file in the log directory, in the order the directory iterator yields them.
  for (const auto& entry :
       std::filesystem::directory_iterator(LogManager::shared().logsDirectory())) {
    std::ifstream in(entry.path());
    std::stringstream s;
    s << in.rdbuf();
    text += s.str();
  }
  return text;
}

void PhoneTest::SetUp() {
  phone().simulateDisk(Disk::writable);
  auto& w = world();
  w.simulateNetworkPath(true);
  w.simulateLocationAuthorization(L::authorizedAlways);
  w.simulateBluetoothAuthorization(platform::BluetoothAuthorization::allowedAlways);
  w.simulateBluetoothPower(true);
  w.simulateNotificationAuthorization(platform::NotificationAuthorizationStatus::authorized);
  for (std::size_t i = 0; i < w.beaconCount(); ++i) {
    // Leaving range ends any region state left from the previous case.
    if (w.beacon(i).inRange) w.simulatePhoneLeavesRange(i);
  }
  stopPresence();
  // Whatever the phone was doing ends: the region exit, a proof in flight.
  driver().advance(std::chrono::minutes(2));
  // Deletes stored data only after the two minutes have let any proof in flight finish.
  ASSERT_TRUE(zem().deleteFromDatabase());
  // The news of the deletion reaches whatever listener is set then: none of this case's.
  driver().runUntilIdle();
  zem().setBootAutoScan(false);
  // The case's listener is set only after the deletion's news has gone out, so it starts empty.
  zem().setStateListener(listener);
  phone().emulator().clearFaults();
  phone().emulator().resetRecords();
}

void PhoneTest::TearDown() {
  zem().setStateListener({});
}

ZemConnectionState PhoneTest::startPresence() {
  auto started = zem().startPresence();
  EXPECT_TRUE(settle(started)) << "startPresence never returned";
  // A future that never became ready is not read, since `get` would block; a default state is
  // returned instead.
  if (started.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return {};
  return started.get();
}

void PhoneTest::stopPresence() {
  auto stopped = zem().stopPresence();
  EXPECT_TRUE(settle(stopped)) << "stopPresence never returned";
}

std::vector<PresenceProofResponseDto> PhoneTest::records() {
  auto read = zem().getValidationRecords();
  EXPECT_TRUE(settle(read)) << "getValidationRecords never returned";
  if (read.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return {};
  return read.get();
}

double PhoneTest::seconds() {
  return std::chrono::duration<double>(clock().steadyNow().time_since_epoch()).count();
}

// A notification counts as shown while its identifier is among the delivered ones.
bool PhoneTest::shown(const std::string& identifier) {
  return world().notificationCenter()->delivered().count(identifier) > 0;
}

}  // namespace zem::test
