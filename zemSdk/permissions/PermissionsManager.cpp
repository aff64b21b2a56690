/*
 * Answers permission questions from the platform services without prompting the user. Location and
 * Bluetooth are read synchronously. For notifications, the center's callback is posted onto a
 * private strand, where a parked coroutine is resumed under a per-request id. The manager's own
 * central manager delivers Bluetooth state changes on the main executor into an atomic, which
 * firstMissing reads when the host asks.
 */
#include "zemSdk/permissions/PermissionsManager.h"

#include <boost/asio/post.hpp>
#include <cstdlib>
#include <tuple>

#include "zem/platform/Platform.h"

namespace zem {

PermissionsManager::PermissionsManager(platform::LocationManager& location,
                                       platform::BluetoothCentral& bluetooth,
                                       platform::NotificationCenter& notifications,
                                       runtime::Runtime& runtime)
    : location_(location),
      bluetooth_(bluetooth),
      notifications_(notifications),
      state_(std::make_shared<State>(runtime.makeStrand())) {
  auto main = runtime.main();
  // The manager registers itself as delegate, and its callbacks are posted to the main executor,
  // so didUpdateState always runs there.
  bluetoothManager = bluetooth_.makeCentralManager(
      *this, [main](std::function<void()> job) { boost::asio::post(main, std::move(job)); });
}

PermissionsManager::~PermissionsManager() = default;

PermissionsManager& PermissionsManager::shared() {
  static PermissionsManager* instance = [] {
    auto& p = platform::currentPlatform();
    // The process stops at once if any of the three services is missing, since the manager holds
    // references to all of them.
    if (!p.locationManager || !p.bluetoothCentral || !p.notificationCenter) std::abort();
    static auto keep = std::make_tuple(p.locationManager, p.bluetoothCentral, p.notificationCenter);
    return new PermissionsManager(*p.locationManager, *p.bluetoothCentral, *p.notificationCenter,
                                  runtime::Runtime::shared());
  }();
  return *instance;
}

boost::asio::awaitable<bool> PermissionsManager::isPermissionGranted(PermissionKind kind) {
  switch (kind) {
    case PermissionKind::locationAlways:
      co_return location_.applicationAuthorizationStatus() ==
          platform::LocationAuthorizationStatus::authorizedAlways;
    case PermissionKind::bluetooth:
      co_return bluetooth_.authorization() == platform::BluetoothAuthorization::allowedAlways;
    case PermissionKind::notifications:
      break;
  }
  auto s = state_;
  // Each notification query gets a distinct id from the atomic counter, so concurrent callers
  // never resume each other's waits.
  const std::uint64_t id = s->nextId++;
  auto& center = notifications_;
  // Named, not a temporary inside co_await: g++ 12 destroys such temporaries twice.
  auto query = [s, id, &center] {
    center.getNotificationSettings(
        [weak = std::weak_ptr<State>(s), id](const platform::NotificationSettings& settings) {
          auto st = weak.lock();
          if (!st) return;
          // Resuming happens on the strand the parked completions were built with, not on whatever
          // thread the center calls back on.
          boost::asio::post(st->strand, [st, id, status = settings.authorizationStatus] {
            st->settingsRequests.resume(id, status);
          });
        });
  };
  auto status = co_await s->settingsRequests.wait(id, boost::asio::use_awaitable, std::move(query));
  // Only authorized counts; every other status, provisional included, reads as not granted.
  co_return status == platform::NotificationAuthorizationStatus::authorized;
}

void PermissionsManager::didUpdateState(platform::CentralManager& central) {
  bluetoothState_ = central.state();
}

boost::asio::awaitable<std::optional<PermissionKind>> PermissionsManager::firstMissingPermission() {
  return firstMissing(false);
}

boost::asio::awaitable<std::optional<PermissionKind>> PermissionsManager::firstMissingForHost() {
  return firstMissing(true);
}

boost::asio::awaitable<std::optional<PermissionKind>> PermissionsManager::firstMissing(
    bool bluetoothState) {
  static constexpr PermissionKind kOrder[] = {
      PermissionKind::locationAlways, PermissionKind::bluetooth, PermissionKind::notifications};
  for (auto kind : kOrder) {
    bool granted = co_await isPermissionGranted(kind);
    // Only a granted Bluetooth is checked further, and only for the host. For example, with
    // Bluetooth allowed but powered off, firstMissingForHost returns bluetooth while
    // firstMissingPermission moves on to notifications. Before the first state update the value is
    // unknown, which counts as granted.
    if (granted && bluetoothState && kind == PermissionKind::bluetooth) {
      const auto state = bluetoothState_.load();
      granted = state != platform::CentralManagerState::poweredOff &&
                state != platform::CentralManagerState::unsupported;
    }
    if (!granted) co_return kind;
  }
  co_return std::nullopt;
}

}  // namespace zem
