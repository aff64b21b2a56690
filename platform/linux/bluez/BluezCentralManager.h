#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/linux/bluez/BluezRadio.h"
#include "zem/platform/BluetoothCentral.h"

namespace zem::platform::bluez {

class BluezPeripheral;

// A central manager over BlueZ's adapter in use. Its state follows BlueZ and the adapter: unknown
// until BlueZ first answered, unsupported without BlueZ or without an adapter, unauthorized when
// the bus denies this process BlueZ, powered off or on with the adapter's power. A scan holds the
// shared discovery session and reports each sighting of a device of the adapter that advertises one
// of the scanned services, once per scan unless duplicates are allowed; devices BlueZ only
// remembers are not reported until they are heard again. Requests made while the adapter is not
// powered on are dropped. Events go through the queue it was made with, never from inside a call.
// Runs on the radio's executor only.
class BluezCentralManager final : public CentralManager, private BluezRadio::Listener {
 public:
  BluezCentralManager(std::shared_ptr<BluezRadio> radio, CentralManagerDelegate& delegate,
                      Post queue);
  ~BluezCentralManager() override;

  CentralManagerState state() const override;
  void scanForPeripherals(const std::vector<Uuid>& serviceUuids, ScanOptions options) override;
  void stopScan() override;
  bool isScanning() const override { return scanning_; }
  void connect(const std::shared_ptr<Peripheral>& peripheral) override;
  void cancelPeripheralConnection(const std::shared_ptr<Peripheral>& peripheral) override;
  std::vector<std::shared_ptr<Peripheral>> retrieveConnectedPeripherals(
      const std::vector<Uuid>& serviceUuids) override;

  BluezRadio& radio() { return *radio_; }
  // Runs `event` with the delegate through the queue, unless this manager is gone by then.
  void deliver(std::function<void(CentralManager&, CentralManagerDelegate&)> event);

 private:
  void adapterChanged() override;
  void deviceSighted(const BluezDevice& device) override;
  void deviceChanged(const BluezDevice& device, const std::set<std::string>& names) override;
  void deviceRemoved(const std::string& path) override;
  void characteristicValueChanged(const std::string& path, const Bytes& value) override;

  std::shared_ptr<BluezPeripheral> peripheralFor(const BluezDevice& device);
  std::shared_ptr<BluezPeripheral> mine(const std::shared_ptr<Peripheral>& peripheral) const;
  bool ofAdapter(const BluezDevice& device) const;
  bool advertisesScanned(const BluezDevice& device) const;
  void setScanning(bool on);

  std::shared_ptr<BluezRadio> radio_;
  CentralManagerDelegate& delegate_;
  Post queue_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  CentralManagerState lastState_;
  std::map<std::string, std::shared_ptr<BluezPeripheral>> peripherals_;
  bool scanning_ = false;
  std::vector<Uuid> scanFilter_;
  bool allowDuplicates_ = false;
  std::set<std::string> reported_;
};

}  // namespace zem::platform::bluez
