/*
 * Two recording delegates that the radio conformance tests read back. Each callback appends a
 * short word or phrase to `events`, and some also fill side fields such as `discovered`, `reports`
 * or `lastValue`. Tests can then match strings like "chars 3" or "value 64" and check order
 * through events.back(). Enum values are recorded as their integer casts, and counts are the sizes
 * the platform objects hold when the callback runs.
 */
#pragma once

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zem/platform/BluetoothCentral.h"
#include "zem/platform/LocationManager.h"

namespace zem::test {

// Records what a location manager reported, in order.
struct LocationEvents : platform::LocationManagerDelegate {
  std::vector<std::string> events;
  // One entry per didRange call. Empty beacon lists are kept too, so the size equals the number of
  // ranging callbacks.
  std::vector<std::vector<platform::Beacon>> reports;
  // Error descriptions in the order the failures came. `events` gets a bare "fail" for each one.
  std::vector<std::string> failures;
  void didChangeAuthorization(platform::LocationManager& m) override {
    events.push_back("auth " + std::to_string(static_cast<int>(m.authorizationStatus())));
  }
  void didStartMonitoring(platform::LocationManager&, const platform::Region& r) override {
    events.push_back("start " + r.identifier);
  }
  void didEnterRegion(platform::LocationManager&, const platform::Region& r) override {
    events.push_back("enter " + r.identifier);
  }
  void didExitRegion(platform::LocationManager&, const platform::Region& r) override {
    events.push_back("exit " + r.identifier);
  }
  void didDetermineState(platform::LocationManager&, platform::RegionState s,
                         const platform::Region& r) override {
    events.push_back("state " + r.identifier + " " + std::to_string(static_cast<int>(s)));
  }
  void didRange(platform::LocationManager&, const std::vector<platform::Beacon>& b,
                const platform::BeaconIdentityConstraint&) override {
    reports.push_back(b);
  }
  void didFail(platform::LocationManager&, const platform::PlatformError& e) override {
    events.push_back("fail");
    failures.push_back(e.description);
  }
  // A linear search for an exact, case-sensitive match anywhere in the history.
  bool has(const std::string& e) const {
    return std::find(events.begin(), events.end(), e) != events.end();
  }
};

// Records a central's and its peripherals' events as short words.
struct BleEvents : platform::CentralManagerDelegate, platform::PeripheralDelegate {
  std::vector<std::string> events;
  // Filled in discovery order. A peripheral reported twice would appear twice, which lets tests
  // check for duplicates.
  std::vector<std::shared_ptr<platform::Peripheral>> discovered;
  std::vector<int> discoveredRssi;
  // Overwritten by each connect-failure, disconnect and value callback, so it holds the latest
  // error or nullopt.
  std::optional<platform::PlatformError> lastError;
  // Set by every didUpdateValue, whether it came from a read or a notification, so tests can check
  // which characteristic last changed.
  std::shared_ptr<platform::Characteristic> lastValue;
  void didUpdateState(platform::CentralManager& c) override {
    events.push_back("state " + std::to_string(static_cast<int>(c.state())));
  }
  void didDiscover(platform::CentralManager&, const std::shared_ptr<platform::Peripheral>& p,
                   const platform::AdvertisementData&, int rssi) override {
    discovered.push_back(p);
    discoveredRssi.push_back(rssi);
    events.push_back("discover");
  }
  void didConnect(platform::CentralManager&,
                  const std::shared_ptr<platform::Peripheral>&) override {
    events.push_back("connect");
  }
  void didFailToConnect(platform::CentralManager&, const std::shared_ptr<platform::Peripheral>&,
                        const std::optional<platform::PlatformError>& e) override {
    lastError = e;
    // "nil" marks a failure reported without an error object.
    events.push_back(e ? "failToConnect error" : "failToConnect nil");
  }
  void didDisconnect(platform::CentralManager&, const std::shared_ptr<platform::Peripheral>&,
                     const std::optional<platform::PlatformError>& e) override {
    lastError = e;
    events.push_back(e ? "disconnect error" : "disconnect");
  }
  void didDiscoverServices(platform::Peripheral& p,
                           const std::optional<platform::PlatformError>& e) override {
    // Records 0 when the service list is not set yet, and adds " error" when the platform passed
    // an error.
    events.push_back("services " + std::to_string(p.services() ? p.services()->size() : 0) +
                     (e ? " error" : ""));
  }
  void didDiscoverCharacteristics(platform::Peripheral&,
                                  const std::shared_ptr<platform::Service>& s,
                                  const std::optional<platform::PlatformError>& e) override {
    events.push_back("chars " +
                     std::to_string(s->characteristics() ? s->characteristics()->size() : 0) +
                     (e ? " error" : ""));
  }
  void didUpdateValue(platform::Peripheral&, const std::shared_ptr<platform::Characteristic>& c,
                      const std::optional<platform::PlatformError>& e) override {
    lastValue = c;
    lastError = e;
    // The value's byte count, or "none" when the characteristic holds no value. For example, a
    // 64-byte signature gives "value 64".
    events.push_back("value " +
                     std::string(c->value() ? std::to_string(c->value()->size()) : "none") +
                     (e ? " error" : ""));
  }
  void didWriteValue(platform::Peripheral&, const std::shared_ptr<platform::Characteristic>&,
                     const std::optional<platform::PlatformError>& e) override {
    events.push_back(e ? "written error" : "written");
  }
  void didUpdateNotificationState(platform::Peripheral&,
                                  const std::shared_ptr<platform::Characteristic>& c,
                                  const std::optional<platform::PlatformError>& e) override {
    // Reads the characteristic's notifying flag at callback time, not the value that was
    // requested.
    events.push_back(std::string("notifying ") + (c->isNotifying() ? "on" : "off") +
                     (e ? " error" : ""));
  }
  bool has(const std::string& e) const {
    return std::find(events.begin(), events.end(), e) != events.end();
  }
};

}  // namespace zem::test
