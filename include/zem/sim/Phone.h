#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "zem/Export.h"
#include "zem/sim/Backend.h"

namespace zem::sim {

// A permission the user grants or denies the application.
enum class Permission { locationAlways, bluetooth, notifications };

// One beacon of the simulated world, as it advertises.
struct ZEM_EXPORT SimulatedBeacon {
  std::string uuid;  // the proximity UUID, upper case
  std::uint16_t major = 0;
  std::uint16_t minor = 0;
};

// A notification on the phone's screen.
struct ZEM_EXPORT ShownNotification {
  std::string identifier;
  std::string title;
  std::string body;
};

// A simulated phone for the SDK to run on: location services, Bluetooth with the beacons' devices,
// notifications, network, keychain and settings of a simulated world, on a virtual clock. Its
// beacons are the backend's: each beacon of the seed that gives its device's key seed, its device
// signing with that key, so the backend accepts its proofs.
//
// The SDK then runs on the calling thread, and only while the phone runs it: `advance` moves
// virtual time and runs every timer, ranging window and proof due meanwhile; `runUntil` and
// `settle` wait the same way for a condition or a future. An hour of presence takes moments.
// Never block on one of the SDK's futures without them.
//
// A new phone is online and out of range of every beacon; Bluetooth and notifications are
// allowed; location is not yet determined, and the user allows it at all times when asked. The
// application's files (database, logs) live in a fresh directory under the temporary directory,
// removed when the process exits; settings and the keychain are held in memory.
//
// One per process, for the process's lifetime. Use it from the thread that installed it only.
class ZEM_EXPORT Phone {
 public:
  // Installs the phone as the SDK's platform and runtime, with the beacons of `backend`'s seed.
  // Returns nullptr when the SDK has already started (a phone was installed, or an SDK call came
  // first) or the application's directory cannot be made; `error`, when given, receives why.
  // REQUIRES: called before ZemController::Builder::build and before any other SDK call.
  static Phone* install(const Backend& backend, std::string* error = nullptr);

  Phone(const Phone&) = delete;
  Phone& operator=(const Phone&) = delete;

  // The beacons, in the seed's order; an index into this list names a beacon below.
  const std::vector<SimulatedBeacon>& beacons() const;
  // The phone comes into range of beacon `index`: it hears its advertising and can connect.
  // Returns false, changing nothing, for an index past the list.
  bool enterRange(std::size_t index);
  // The phone leaves the range of beacon `index`. Returns false for an index past the list.
  bool leaveRange(std::size_t index);

  // The user grants or withdraws `permission` in the system settings (location: at all times,
  // or denied).
  void setPermission(Permission permission, bool granted);
  void grantAllPermissions();
  // The network path comes up or goes down.
  void setOnline(bool online);

  // Runs the SDK while virtual time moves on by `duration`.
  void advance(std::chrono::nanoseconds duration);
  // Runs the SDK until `done()` holds, moving virtual time as needed, for at most `limit` of it.
  // Returns whether `done()` held.
  bool runUntil(const std::function<bool()>& done,
                std::chrono::nanoseconds limit = std::chrono::minutes(10));
  // Runs the SDK until `future` is ready, for at most `limit` of virtual time. Returns whether it
  // is ready.
  template <typename T>
  bool settle(const std::future<T>& future,
              std::chrono::nanoseconds limit = std::chrono::minutes(10)) {
    return runUntil(
        [&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        limit);
  }
  // The virtual date and time.
  std::chrono::system_clock::time_point now() const;

  // The notifications on the screen now, by identifier.
  std::vector<ShownNotification> notifications() const;

 private:
  struct Impl;
  explicit Phone(std::unique_ptr<Impl> impl);
  ~Phone();
  std::unique_ptr<Impl> impl_;
};

}  // namespace zem::sim
