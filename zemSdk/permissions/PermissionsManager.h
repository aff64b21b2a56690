#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/strand.hpp>
#include <cstdint>
#include <memory>
#include <optional>

#include "runtime/ParkedCompletions.h"
#include "runtime/Runtime.h"
#include "zem/platform/BluetoothCentral.h"
#include "zem/platform/LocationManager.h"
#include "zem/platform/NotificationCenter.h"
#include "zemSdk/permissions/PermissionKind.h"

namespace zem {

// Answers, without asking the user anything, whether each permission presence proofs need is
// granted, and which is missing first. Keeps no answer between calls, except the last Bluetooth
// state its own central manager reported. The operations may be awaited from any executor; the
// notification settings answer is awaited on this manager's strand.
class PermissionsManager : private platform::CentralManagerDelegate {
 public:
  PermissionsManager(platform::LocationManager& location, platform::BluetoothCentral& bluetooth,
                     platform::NotificationCenter& notifications, runtime::Runtime& runtime);
  PermissionsManager(const PermissionsManager&) = delete;
  PermissionsManager& operator=(const PermissionsManager&) = delete;
  ~PermissionsManager() override;

  // Returns the process-wide instance on the installed platform, created on first use.
  static PermissionsManager& shared();

  // Location: authorized always (when in use does not count). Bluetooth: allowed always.
  // Notifications: authorized (provisional and ephemeral do not count); asks the notification
  // center for its settings and waits for the answer.
  boost::asio::awaitable<bool> isPermissionGranted(PermissionKind kind);

  // Returns the first kind, in the order location, Bluetooth, notifications, that is not granted,
  // or nullopt. A later kind is not examined once one is missing.
  boost::asio::awaitable<std::optional<PermissionKind>> firstMissingPermission();

  // Returns what the host is told is missing: as firstMissingPermission(), Bluetooth also
  // counting as missing while it is switched off or unavailable (no adapter, no Bluetooth
  // service), which the user must change as well. A start does not refuse for that, since
  // presence resumes by itself once Bluetooth is back.
  boost::asio::awaitable<std::optional<PermissionKind>> firstMissingForHost();

 private:
  void didUpdateState(platform::CentralManager& central) override;
  boost::asio::awaitable<std::optional<PermissionKind>> firstMissing(bool bluetoothState);

  struct State {
    explicit State(boost::asio::any_io_executor s) : strand(s), settingsRequests(s) {}
    boost::asio::any_io_executor strand;
    runtime::ParkedCompletions<std::uint64_t, platform::NotificationAuthorizationStatus>
        settingsRequests;
    std::atomic<std::uint64_t> nextId{0};
  };

  platform::LocationManager& location_;
  platform::BluetoothCentral& bluetooth_;
  platform::NotificationCenter& notifications_;
  std::shared_ptr<State> state_;
  // Written on the main executor, read from any.
  std::atomic<platform::CentralManagerState> bluetoothState_{
      platform::CentralManagerState::unknown};
  std::unique_ptr<platform::CentralManager> bluetoothManager;
};

}  // namespace zem
