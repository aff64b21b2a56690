#pragma once

#include <boost/asio/post.hpp>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bluez/BluezDouble.h"
#include "platform/linux/bluez/BluezRadio.h"
#include "platform/linux/bluez/BluezServices.h"
#include "platform/linux/bluez/IBeaconFrame.h"
#include "platform/sim/SimBluetoothCentral.h"
#include "platform/sim/SimLocationManager.h"
#include "platform/sim/SimWorld.h"
#include "platform/sim/VirtualTimeDriver.h"

namespace zem::test {

inline platform::Post postTo(boost::asio::any_io_executor ex) {
  return [ex](std::function<void()> job) { boost::asio::post(ex, std::move(job)); };
}

// One beacon device of a conformance run: its identity, its signal and what it does wrong.
struct RadioBeacon {
  DoubleDevice device;
  int rssi = -60;
};

// The simulated world as a radio: beacons in range are heard all the time.
class SimRadioWorld {
 public:
  SimRadioWorld(boost::asio::any_io_executor main, platform::sim::VirtualTimeDriver& driver)
      : world_(main, 42), driver_(driver) {
    world_.simulateLocationAuthorization(platform::LocationAuthorizationStatus::authorizedAlways);
    driver_.runUntilIdle();
  }

  std::size_t addBeacon(const RadioBeacon& b, bool inRange) {
    platform::sim::SimBeaconProfile p;
    p.uuid = b.device.beaconUuid.value_or(PresenceGatt::service());
    p.major = b.device.major;
    p.minor = b.device.minor;
    p.rssi = b.rssi;
    p.accuracy = platform::bluez::IBeaconFrame::estimateAccuracy(b.device.measuredPower, b.rssi);
    p.inRange = inRange;
    p.name = b.device.name;
    p.keySeed = b.device.keySeed;
    p.faults.failsToConnect = b.device.faults.failsToConnect;
    p.faults.lacksService = b.device.faults.lacksService;
    p.faults.lacksCharacteristic = b.device.faults.lacksCharacteristic;
    p.faults.failsWrite = b.device.faults.failsWrite;
    p.faults.neverNotifies = b.device.faults.neverNotifies;
    p.faults.disconnectsMidExchange = b.device.faults.disconnectsMidExchange;
    return world_.addBeacon(p);
  }
  void enterRange(std::size_t i) { world_.simulatePhoneEntersRange(i); }
  void leaveRange(std::size_t i) { world_.simulatePhoneLeavesRange(i); }
  // The devices in range advertise once (the simulated ones never stop).
  void hear() {}

  platform::LocationManager& location() { return *world_.locationManager(); }
  platform::BluetoothCentral& bluetooth() { return *world_.bluetoothCentral(); }

 private:
  platform::sim::SimWorld world_;
  platform::sim::VirtualTimeDriver& driver_;
};

// The BlueZ services against the BlueZ double: a beacon in range is heard each time the test
// says so, provided its adapter is discovering, as a real radio hears only while it scans.
class BluezRadioWorld {
 public:
  // How the world begins: BlueZ with the powered adapter hci0, or no BlueZ on the bus yet.
  enum class Start { withAdapter, withoutBluez };

  BluezRadioWorld(boost::asio::any_io_executor main, platform::sim::VirtualTimeDriver& driver,
                  Start start = Start::withAdapter, const std::string& adapter = {})
      : double_(start == Start::withAdapter), driver_(driver) {
    if (start == Start::withAdapter) double_.addAdapter();
    std::ostringstream log;
    services_ =
        platform::bluez::BluezServices::open([main] { return main; }, postTo(main), log, adapter);
    if (!services_) throw std::runtime_error("no bus for the BlueZ double: " + log.str());
    driver_.runUntilIdle();
  }

  std::size_t addBeacon(const RadioBeacon& b, bool inRange) {
    paths_.push_back(double_.addDevice(b.device));
    beacons_.push_back(b);
    inRange_.push_back(inRange);
    flush();
    return paths_.size() - 1;
  }
  void enterRange(std::size_t i) { inRange_[i] = true; }
  void leaveRange(std::size_t i) { inRange_[i] = false; }
  // BlueZ comes back after it left: with its adapter hci0 and the devices it knew.
  void restoreBluez() {
    double_.startBluez();
    double_.addAdapter();
    for (const auto& b : beacons_)
      double_.addDevice(b.device);
    flush();
  }
  void hear() {
    flush();
    std::map<std::string, bool> discovering;
    for (std::size_t i = 0; i < paths_.size(); ++i) {
      const auto& adapter = beacons_[i].device.adapter;
      if (!discovering.count(adapter)) discovering[adapter] = double_.discovering(adapter);
      if (inRange_[i] && discovering[adapter]) double_.advertise(paths_[i], beacons_[i].rssi);
    }
    flush();
  }

  // Returns once the services have handled everything the double sent so far: BlueZ answers a
  // ping only after the signals it emitted before. The bus answers when BlueZ is away.
  void flush() {
    bool done = false;
    services_->radio->call("/", "org.freedesktop.DBus.Peer", "Ping", nullptr,
                           [&done](sdbus::MethodReply*, const sdbus::Error*) { done = true; });
    driver_.runUntil([&] { return done; }, std::chrono::seconds(0));
  }

  platform::LocationManager& location() { return *services_->locationManager; }
  platform::BluetoothCentral& bluetooth() { return *services_->bluetoothCentral; }
  BluezDouble& bluez() { return double_; }
  const std::string& path(std::size_t i) const { return paths_[i]; }
  platform::bluez::BluezServices& services() { return *services_; }

 private:
  BluezDouble double_;
  platform::sim::VirtualTimeDriver& driver_;
  std::optional<platform::bluez::BluezServices> services_;
  std::vector<std::string> paths_;
  std::vector<RadioBeacon> beacons_;
  std::vector<bool> inRange_;
};

}  // namespace zem::test
