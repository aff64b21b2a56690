#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/linux/bluez/BluezObjectTree.h"
#include "runtime/Timer.h"
#include "zem/platform/BluetoothCentral.h"

namespace zem::platform::bluez {

class BluezCentralManager;

// A BlueZ device as one central manager sees it. Service discovery is answered from BlueZ's GATT
// objects once the device reports its services resolved; reads, writes and notification switches
// are calls on the characteristics; a notification is a change of a characteristic's value, taken
// as one only while this manager has notifications on and no read of it is outstanding (a read
// changes the value too, before its reply). BlueZ makes a connection that Connect opened
// permanent, reconnecting by itself, so every way a connection ends here calls Disconnect.
// Answers that arrive after the connection they belong to ended are dropped.
//
// Every wait is bounded: services not resolved within kResolveTimeout of the discovery request
// fail it and end the connection; a Disconnect not answered within kDisconnectTimeout, or refused,
// is reported as a disconnection with that error. Connecting also makes BlueZ keep the device for
// good: one that the user had not paired or trusted, and that was not connected before, is
// removed from BlueZ's devices once the connection ends, so that beacons with changing addresses
// do not pile up there. Runs on its central manager's executor only.
class BluezPeripheral final : public Peripheral,
                              public std::enable_shared_from_this<BluezPeripheral> {
 public:
  static constexpr std::chrono::seconds kResolveTimeout{10};
  static constexpr std::chrono::seconds kDisconnectTimeout{10};

  BluezPeripheral(BluezCentralManager& central, std::weak_ptr<bool> centralAlive, std::string path,
                  Uuid identifier);

  Uuid identifier() const override { return identifier_; }
  std::optional<std::string> name() const override;
  PeripheralState state() const override { return state_; }
  void setDelegate(PeripheralDelegate* delegate) override { delegate_ = delegate; }
  PeripheralDelegate* delegate() const override { return delegate_; }
  std::optional<std::vector<std::shared_ptr<Service>>> services() const override {
    return services_;
  }
  void discoverServices(const std::optional<std::vector<Uuid>>& serviceUuids) override;
  void discoverCharacteristics(const std::optional<std::vector<Uuid>>& characteristicUuids,
                               const std::shared_ptr<Service>& service) override;
  void readValue(const std::shared_ptr<Characteristic>& characteristic) override;
  void writeValue(const Bytes& data, const std::shared_ptr<Characteristic>& characteristic,
                  WriteType type) override;
  void setNotifyValue(bool enabled, const std::shared_ptr<Characteristic>& characteristic) override;

  const std::string& path() const { return path_; }

  // Called by the central manager.
  void connect();
  void cancelConnection();
  void deviceChanged(const BluezDevice& device, const std::set<std::string>& names);
  void deviceRemoved();
  void valueChanged(const std::string& characteristicPath, const Bytes& value);
  // Whether the characteristic at `path` is one of this peripheral's.
  bool owns(const std::string& characteristicPath) const;
  // Ends a connection the radio lost (adapter off or gone) without a call.
  void radioLost();

 private:
  bool usable() const;
  // Ends the connection: Disconnect goes out, GATT state is dropped, `report` tells the delegate.
  void endConnection(const std::optional<PlatformError>& error, bool report);
  void answerServiceDiscovery(const std::optional<std::vector<Uuid>>& serviceUuids);
  std::optional<std::string> pathOf(const std::shared_ptr<Characteristic>& c) const;
  // Runs `event` with the delegate through the central's queue, if this connection still stands.
  void deliver(std::function<void(PeripheralDelegate&)> event);
  void callDisconnect();
  // Fails the service discovery still waiting for BlueZ and ends the connection.
  void servicesNotResolved();
  // Removes the device from BlueZ's devices when this process is why BlueZ keeps it.
  void releaseFromStore();

  BluezCentralManager& central_;
  std::weak_ptr<bool> centralAlive_;
  std::string path_;
  Uuid identifier_;
  PeripheralState state_ = PeripheralState::disconnected;
  PeripheralDelegate* delegate_ = nullptr;
  // Changes with every connection and disconnection.
  std::uint64_t generation_ = 0;
  std::optional<std::vector<std::shared_ptr<Service>>> services_;
  std::map<std::string, std::shared_ptr<Service>> serviceByPath_;
  std::map<std::string, std::shared_ptr<Characteristic>> characteristicByPath_;
  // A service discovery waiting for BlueZ to resolve the services.
  std::optional<std::optional<std::vector<Uuid>>> waitingDiscovery_;
  std::map<std::string, int> readsOutstanding_;
  std::set<std::string> notifying_;
  runtime::Timer resolveTimer_;
  // The adapter to remove the device from once the connection ends; empty when it stays.
  std::string removeFrom_;
};

}  // namespace zem::platform::bluez
