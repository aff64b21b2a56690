#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/sim/SimWorld.h"
#include "zem/platform/BluetoothCentral.h"

namespace zem::platform::sim {

class SimCentralManager;

// A world's beacon device as one simulated central manager sees it. Its GATT interface is the
// presence service with the info (read: the device's public key), rx (notify: the signature) and
// tx (write: the nonce) characteristics, less what the device's faults take away. A nonce
// written to tx is signed and the signature notified on rx after the device's signing delay, to
// a central that subscribed. Each request is answered after the device's latency for it, or by
// the test when the device answers by hand (then nothing is signed by itself). Answers that
// arrive after the connection they belong to ended are dropped. A device's fail count fails its
// automatic answers at the step it names.
class SimPeripheral final : public Peripheral, public std::enable_shared_from_this<SimPeripheral> {
 public:
  SimPeripheral(SimCentralManager& central, SimWorld& world, std::size_t device,
                std::shared_ptr<bool> centralAlive);

  Uuid identifier() const override;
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

  std::size_t device() const { return device_; }

 private:
  friend class SimCentralManager;

  bool usable() const;
  // Sends `request` to the device: answered by `automatic` after `delay`, or by the test.
  void request(SimRequest request, std::chrono::milliseconds delay,
               std::function<SimAnswer()> automatic,
               std::function<void(const SimAnswer&)> complete);
  // Runs `event` with the delegate through the central's queue, if this connection still stands.
  void deliver(std::uint64_t generation, std::function<void(PeripheralDelegate&)> event);
  void connected();
  void nonceWritten(const Bytes& nonce, std::uint64_t generation);
  // Notifies `value` (or no value), or fails the notification with `error`.
  void notifyValue(const std::shared_ptr<Characteristic>& characteristic,
                   std::optional<Bytes> value, std::optional<PlatformError> error = std::nullopt);
  // Notifies `value` on the characteristic `uuid` if the central subscribed to it.
  void notifySubscribed(const Uuid& uuid, const std::optional<Bytes>& value);
  // Counts `step` on the device's fail count; returns the error it fails with, if any.
  std::optional<PlatformError> injectedFailure(SimFailCount::Step step) const;
  const SimBeaconProfile& profile() const;

  SimCentralManager& central_;
  SimWorld& world_;
  std::size_t device_;
  std::weak_ptr<bool> centralAlive_;
  PeripheralState state_ = PeripheralState::disconnected;
  PeripheralDelegate* delegate_ = nullptr;
  // Changes with every connection and disconnection.
  std::uint64_t generation_ = 0;
  std::optional<std::vector<std::shared_ptr<Service>>> services_;
  std::shared_ptr<Service> service_;
  std::shared_ptr<Characteristic> info_, rx_, tx_;
};

}  // namespace zem::platform::sim
