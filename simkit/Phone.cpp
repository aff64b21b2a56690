/*
 * Installs the one simulated phone a process can have and lets a caller steer it. Install puts the
 * SDK runtime into manual mode and builds a virtual clock, a driver that runs the runtime's main
 * context on that clock, and a simulated world holding the backend's beacons. It then installs the
 * simulated platform services over that world and clock. Each world change goes through
 * Impl::change, which applies it and runs the driver until idle, so the SDK has reacted before the
 * call returns. advance and runUntil move virtual time through the driver, while now and
 * notifications read the clock and the world's notification center.
 */
#include "zem/sim/Phone.h"

#include <mutex>
#include <optional>

#include "platform/sim/SimNotificationCenter.h"
#include "platform/sim/SimPlatform.h"
#include "platform/sim/SimWorld.h"
#include "platform/sim/VirtualClock.h"
#include "platform/sim/VirtualTimeDriver.h"
#include "runtime/Runtime.h"
#include "simkit/BackendAccess.h"
#include "simkit/TemporaryDirectory.h"
#include "zem/Runtime.h"
#include "zem/platform/Platform.h"

namespace zem::sim {
namespace {
using platform::BluetoothAuthorization;
using platform::LocationAuthorizationStatus;
using platform::NotificationAuthorizationStatus;

// Draws what the world leaves to chance (peripheral identifiers); the same on every run.
constexpr std::uint64_t kWorldSeed = 2027;
}  // namespace

struct Phone::Impl {
  Impl(runtime::Runtime& runtime, const std::vector<platform::sim::SimBeaconProfile>& devices)
      : driver(runtime.mainContext(), clock), world(runtime.main(), kWorldSeed) {
    // Beacons are added to the world and to the list in the same order, so an index into beacons()
    // names the same device in the world.
    for (const auto& device : devices) {
      world.addBeacon(device);
      beacons.push_back({device.uuid.text(), device.major, device.minor});
    }
  }

  // Applies a change of the world and lets the SDK hear of it.
  template <typename Change>
  void change(Change&& apply) {
    apply(world);
    // Running until idle delivers the change to the SDK and lets everything it triggers finish
    // before the caller continues.
    driver.runUntilIdle();
  }

  // Declared before the driver, which is constructed with it; members initialise in declaration
  // order.
  platform::sim::VirtualClock clock;
  platform::sim::VirtualTimeDriver driver;
  platform::sim::SimWorld world;
  std::vector<SimulatedBeacon> beacons;
};

Phone* Phone::install(const Backend& backend, std::string* error) {
  auto fail = [&](std::string why) -> Phone* {
    if (error) *error = std::move(why);
    return nullptr;
  };
  // Serialises concurrent installs so the checks and the creation below happen as one step.
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  // Never destroyed: the SDK's process-wide objects keep using the phone's services until the
  // process ends.
  static Phone* phone = nullptr;
  // A second install fails, even with another backend.
  if (phone) return fail("a simulated phone is already installed");
  // The platform has to be in place before the runtime starts, so an SDK already in use cannot be
  // given this phone.
  if (runtime::Runtime::isInUse())
    return fail("the SDK has already started: install the phone before any other SDK call");
  // Removed when the process exits, once nothing of the SDK runs any more.
  static std::optional<TemporaryDirectory> directory;
  // The directory becomes the application's directory for the simulated platform.
  auto made = TemporaryDirectory::make("zem-phone-");
  if (!made) return fail("cannot make the application's directory in the temporary directory");
  directory.emplace(std::move(*made));

  installRuntime(RuntimeMode::manual);
  auto& runtime = runtime::Runtime::shared();
  phone = new Phone(std::make_unique<Impl>(runtime, BackendAccess::simulatedBeacons(backend)));
  auto services = platform::sim::makeSimPlatform(phone->impl_->world, directory->path());
  // The clock belongs to Impl, so the shared pointer's deleter does nothing; the phone itself is
  // never destroyed, so the clock outlives its users.
  services->clock = std::shared_ptr<Clock>(&phone->impl_->clock, [](Clock*) {});
  platform::installPlatform(std::move(services));
  // Lets the work started by installing the platform run before the phone is handed out.
  phone->impl_->driver.runUntilIdle();
  return phone;
}

Phone::Phone(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Phone::~Phone() = default;

const std::vector<SimulatedBeacon>& Phone::beacons() const {
  return impl_->beacons;
}

bool Phone::enterRange(std::size_t index) {
  // An index outside the phone's beacons returns false and leaves the world untouched.
  if (index >= impl_->beacons.size()) return false;
  impl_->change([&](auto& w) { w.simulatePhoneEntersRange(index); });
  return true;
}

bool Phone::leaveRange(std::size_t index) {
  if (index >= impl_->beacons.size()) return false;
  impl_->change([&](auto& w) { w.simulatePhoneLeavesRange(index); });
  return true;
}

// Granting maps to the broadest status of each permission (always for location and Bluetooth), and
// refusing maps to denied.
void Phone::setPermission(Permission permission, bool granted) {
  impl_->change([&](auto& w) {
    switch (permission) {
      case Permission::locationAlways:
        w.simulateLocationAuthorization(granted ? LocationAuthorizationStatus::authorizedAlways
                                                : LocationAuthorizationStatus::denied);
        break;
      case Permission::bluetooth:
        w.simulateBluetoothAuthorization(granted ? BluetoothAuthorization::allowedAlways
                                                 : BluetoothAuthorization::denied);
        break;
      case Permission::notifications:
        w.simulateNotificationAuthorization(granted ? NotificationAuthorizationStatus::authorized
                                                    : NotificationAuthorizationStatus::denied);
        break;
    }
  });
}

// Each permission is a separate change, so the SDK hears of them one by one, running until idle
// after each.
void Phone::grantAllPermissions() {
  for (auto p : {Permission::locationAlways, Permission::bluetooth, Permission::notifications})
    setPermission(p, true);
}

void Phone::setOnline(bool online) {
  impl_->change([&](auto& w) { w.simulateNetworkPath(online); });
}

void Phone::advance(std::chrono::nanoseconds duration) {
  impl_->driver.advance(duration);
}

bool Phone::runUntil(const std::function<bool()>& done, std::chrono::nanoseconds limit) {
  return impl_->driver.runUntil(done, limit);
}

// Wall-clock time as the virtual clock sees it, not the real time.
std::chrono::system_clock::time_point Phone::now() const {
  return impl_->clock.wallNow();
}

// One entry per notification the world's notification center reports as delivered, with its
// identifier, title and body.
std::vector<ShownNotification> Phone::notifications() const {
  std::vector<ShownNotification> shown;
  for (const auto& [identifier, request] : impl_->world.notificationCenter()->delivered())
    shown.push_back({identifier, request.content.title, request.content.body});
  return shown;
}

}  // namespace zem::sim
