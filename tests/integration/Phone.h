#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BackendEmulator.h"
#include "platform/sim/SimLocationManager.h"
#include "platform/sim/SimWorld.h"
#include "platform/sim/VirtualClock.h"
#include "platform/sim/VirtualTimeDriver.h"
#include "runtime/Runtime.h"
#include "zem/ZemController.h"

namespace zem::test {

// Two users the backend knows: API keys of 24 and refresh tokens of 64 characters.
struct User {
  std::string apiKey;
  std::string refreshToken;
};
extern const User kAlice;
extern const User kBob;

// What the disk under the keychain takes: anything, no new data (full), or no change at all
// (read-only).
enum class Disk { writable, full, readOnly };

// The one simulated phone of the test program, and the backend it talks to. The SDK's
// process-wide objects are made once per process, so the phone is too: a manual runtime on
// virtual time, a platform whose radio, network, notifications and keychain are a simulated
// world's, the application's files in a temporary directory, and the controller built and
// pointed at the in-process emulator over TLS.
class Phone : public ::testing::Environment {
 public:
  static Phone& get();

  void SetUp() override;
  void TearDown() override;

  runtime::Runtime& runtime() { return *runtime_; }
  platform::sim::VirtualTimeDriver& driver() { return *driver_; }
  platform::sim::SimWorld& world() { return *world_; }
  backend::BackendEmulator& emulator() { return *emulator_; }
  ZemController& controller() { return ZemController::shared(); }

  // A beacon the phone can come near, its device known to the backend for `eventId`. Returns
  // its index in the world.
  std::size_t addBeacon(std::uint16_t minor, const std::string& eventId);

  // What the keychain holds under `account`; nullopt when nothing.
  std::optional<std::string> keychainItem(const std::string& account);
  // Makes the keychain's disk `disk` from now on.
  void simulateDisk(Disk disk);
  // Everything the SDK logged so far.
  std::string logText();

 private:
  std::filesystem::path directory_;
  // Never destroyed: the SDK's process-wide objects keep using them until the process ends.
  std::shared_ptr<runtime::Runtime> runtime_;
  platform::sim::VirtualClock* clock_ = nullptr;
  platform::sim::VirtualTimeDriver* driver_ = nullptr;
  platform::sim::SimWorld* world_ = nullptr;
  std::unique_ptr<backend::BackendEmulator> emulator_;
  std::atomic<Disk> disk_{Disk::writable};
};

// Records what the host's listener hears, with the virtual time of each state.
struct HostListener : ZemController::ZemStateListener {
  std::vector<ZemPresenceState> states;
  std::vector<ZemScanningState> scanningStates;
  std::vector<std::vector<PresenceProofResponseDto>> recordLists;

  void onSdkStateChanged(ZemPresenceState state) override { states.push_back(state); }
  void onScanningStateChanged(ZemScanningState state) override { scanningStates.push_back(state); }
  void onValidationRecordsChanged(const std::vector<PresenceProofResponseDto>& records) override {
    recordLists.push_back(records);
  }
  bool heard(ZemPresenceState state) const {
    return std::find(states.begin(), states.end(), state) != states.end();
  }
};

// Each case begins on the same phone, back to an ordinary state: everything allowed, online, out
// of range of every beacon, presence stopped, no stored records, a fresh listener.
class PhoneTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Drives the SDK until `future` is ready, for at most `limit` of virtual time.
  template <typename T>
  bool settle(std::future<T>& future, std::chrono::nanoseconds limit = std::chrono::minutes(10)) {
    using namespace std::chrono_literals;
    return driver().runUntil([&] { return future.wait_for(0s) == std::future_status::ready; },
                             limit);
  }
  template <typename P>
  bool runUntil(P done, std::chrono::nanoseconds limit = std::chrono::minutes(10)) {
    return driver().runUntil(done, limit);
  }
  // Drives the SDK through `d` of virtual time, calling `observe` at every step.
  template <typename F>
  void live(std::chrono::nanoseconds d, F observe) {
    const auto end = clock().steadyNow() + d;
    driver().runUntil(
        [&] {
          observe();
          return false;
        },
        d);
    if (clock().steadyNow() < end) driver().advance(end - clock().steadyNow());
    observe();
  }

  ZemConnectionState startPresence();
  void stopPresence();
  std::vector<PresenceProofResponseDto> records();

  double seconds();
  bool monitoring() { return !world().locationManager()->monitoredRegions().empty(); }
  bool ranging() { return !world().locationManager()->rangedRegions().empty(); }
  bool shown(const std::string& identifier);
  std::uint64_t validations() { return phone().emulator().counters().validateRequests; }

  Phone& phone() { return Phone::get(); }
  platform::sim::SimWorld& world() { return phone().world(); }
  platform::sim::VirtualTimeDriver& driver() { return phone().driver(); }
  platform::sim::VirtualClock& clock() { return driver().clock(); }
  ZemController& zem() { return phone().controller(); }

  std::shared_ptr<HostListener> listener = std::make_shared<HostListener>();
};

}  // namespace zem::test
