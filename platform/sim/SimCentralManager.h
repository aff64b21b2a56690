#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "zem/platform/BluetoothCentral.h"

namespace zem::platform::sim {

class SimWorld;
class SimPeripheral;

// A central manager of a simulated phone. Scans find the world's devices that are in range and
// advertising, once per scan (or again each advertising interval with duplicates allowed), each
// after its own advertising delay;
// connections take the device's connection latency, wait while it is out of reach, and follow
// its faults. Requests made while Bluetooth is not powered on are dropped. Its state reads unknown
// until its first report, which comes after the world's central start-up time. Events go through
// the queue it was made with. Made by SimBluetoothCentral.
class SimCentralManager final : public CentralManager {
 public:
  SimCentralManager(SimWorld& world, CentralManagerDelegate& delegate, Post queue);
  ~SimCentralManager() override;

  CentralManagerState state() const override;
  void scanForPeripherals(const std::vector<Uuid>& serviceUuids, ScanOptions options) override;
  void stopScan() override;
  bool isScanning() const override { return scanning_; }
  void connect(const std::shared_ptr<Peripheral>& peripheral) override;
  void cancelPeripheralConnection(const std::shared_ptr<Peripheral>& peripheral) override;
  std::vector<std::shared_ptr<Peripheral>> retrieveConnectedPeripherals(
      const std::vector<Uuid>& serviceUuids) override;

 private:
  friend class SimWorld;
  friend class SimPeripheral;

  // Called by the world.
  void surroundingsChanged();
  void bluetoothChanged();
  void deviceDropsConnections(std::size_t device, const std::optional<PlatformError>& error);
  void deviceNotifies(std::size_t device, const Uuid& characteristic,
                      const std::optional<Bytes>& value);
  bool connectedTo(std::size_t device) const;

  // Runs `event` through the queue, unless this manager is gone by then.
  void deliver(std::function<void(CentralManagerDelegate&)> event);
  std::shared_ptr<SimPeripheral> peripheralFor(std::size_t device);
  bool matchesScan() const;
  void scheduleDiscovery(std::size_t device);
  void attemptConnection(const std::shared_ptr<SimPeripheral>& peripheral);
  void finishConnection(const std::shared_ptr<SimPeripheral>& peripheral, std::uint64_t generation,
                        const std::optional<PlatformError>& handError, bool byHand);
  void disconnect(const std::shared_ptr<SimPeripheral>& peripheral,
                  const std::optional<PlatformError>& error, bool notify);

  SimWorld& world_;
  CentralManagerDelegate& delegate_;
  Post queue_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::map<std::size_t, std::shared_ptr<SimPeripheral>> peripherals_;
  bool started_ = false;  // the first state report was delivered
  bool scanning_ = false;
  std::uint64_t scanGeneration_ = 0;
  std::vector<Uuid> scanFilter_;
  bool allowDuplicates_ = false;
  std::set<std::size_t> reported_;
  std::set<std::size_t> discoveryPending_;
  std::set<std::size_t> waitingToConnect_;
};

}  // namespace zem::platform::sim
