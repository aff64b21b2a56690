#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zem/Export.h"

#include "zem/platform/PlatformError.h"
#include "zem/platform/Post.h"
#include "zem/platform/Uuid.h"

namespace zem::platform {

using Bytes = std::vector<std::uint8_t>;

// Whether a central manager can scan and connect. Raw values as log lines show them.
enum class CentralManagerState : int {
  unknown = 0,
  resetting = 1,
  unsupported = 2,
  unauthorized = 3,
  poweredOff = 4,
  poweredOn = 5,
};

// The application's permission to use Bluetooth.
enum class BluetoothAuthorization : int {
  notDetermined = 0,
  restricted = 1,
  denied = 2,
  allowedAlways = 3
};

enum class PeripheralState : int {
  disconnected = 0,
  connecting = 1,
  connected = 2,
  disconnecting = 3
};

enum class WriteType : int { withResponse = 0, withoutResponse = 1 };

class Service;

// A characteristic of a peripheral's service. The platform updates its value and notifying flag
// before the callback that reports the change; use it on the delivering executor only.
class ZEM_EXPORT Characteristic final {
 public:
  Characteristic(Uuid uuid, std::weak_ptr<Service> service)
      : uuid_(uuid), service_(std::move(service)) {}
  Characteristic(const Characteristic&) = delete;
  Characteristic& operator=(const Characteristic&) = delete;

  const Uuid& uuid() const { return uuid_; }
  // The last value read or notified; absent before the first one.
  const std::optional<Bytes>& value() const { return value_; }
  bool isNotifying() const { return notifying_; }
  std::shared_ptr<Service> service() const { return service_.lock(); }

  // For platform implementations.
  void setValue(std::optional<Bytes> value) { value_ = std::move(value); }
  void setNotifying(bool notifying) { notifying_ = notifying; }

 private:
  Uuid uuid_;
  std::weak_ptr<Service> service_;
  std::optional<Bytes> value_;
  bool notifying_ = false;
};

// A GATT service of a peripheral; its characteristics are known once discovered.
class ZEM_EXPORT Service final {
 public:
  explicit Service(Uuid uuid) : uuid_(uuid) {}
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  const Uuid& uuid() const { return uuid_; }
  // Absent until characteristics were discovered.
  const std::optional<std::vector<std::shared_ptr<Characteristic>>>& characteristics() const {
    return characteristics_;
  }

  // For platform implementations.
  void setCharacteristics(std::vector<std::shared_ptr<Characteristic>> c) {
    characteristics_ = std::move(c);
  }

 private:
  Uuid uuid_;
  std::optional<std::vector<std::shared_ptr<Characteristic>>> characteristics_;
};

class Peripheral;

// Receives a peripheral's GATT events. Empty defaults; called on the executor its central
// manager delivers on, in event order. Each optional error carries the platform's description.
class ZEM_EXPORT PeripheralDelegate {
 public:
  virtual ~PeripheralDelegate() = default;

  virtual void didDiscoverServices(Peripheral& peripheral,
                                   const std::optional<PlatformError>& error) {
    (void)peripheral, (void)error;
  }
  virtual void didDiscoverCharacteristics(Peripheral& peripheral,
                                          const std::shared_ptr<Service>& service,
                                          const std::optional<PlatformError>& error) {
    (void)peripheral, (void)service, (void)error;
  }
  // A read answered or a notification arrived; the value is in the characteristic.
  virtual void didUpdateValue(Peripheral& peripheral,
                              const std::shared_ptr<Characteristic>& characteristic,
                              const std::optional<PlatformError>& error) {
    (void)peripheral, (void)characteristic, (void)error;
  }
  // A write with response was answered.
  virtual void didWriteValue(Peripheral& peripheral,
                             const std::shared_ptr<Characteristic>& characteristic,
                             const std::optional<PlatformError>& error) {
    (void)peripheral, (void)characteristic, (void)error;
  }
  virtual void didUpdateNotificationState(Peripheral& peripheral,
                                          const std::shared_ptr<Characteristic>& characteristic,
                                          const std::optional<PlatformError>& error) {
    (void)peripheral, (void)characteristic, (void)error;
  }
};

// A remote device as one central manager sees it. The same device always comes back as the same
// object from the same manager. Operations are requests: each is answered later through the
// delegate, and a request made while not connected is dropped, as the radio would.
// Use on the central manager's delivering executor only.
class ZEM_EXPORT Peripheral {
 public:
  Peripheral() = default;
  Peripheral(const Peripheral&) = delete;
  Peripheral& operator=(const Peripheral&) = delete;
  virtual ~Peripheral() = default;

  virtual Uuid identifier() const = 0;
  virtual std::optional<std::string> name() const = 0;
  virtual PeripheralState state() const = 0;

  // Sets the receiver of GATT events; nullptr clears it. Not owned.
  // REQUIRES: a delegate is cleared (or the peripheral dropped) before it is destroyed.
  virtual void setDelegate(PeripheralDelegate* delegate) = 0;
  virtual PeripheralDelegate* delegate() const = 0;

  // Absent until services were discovered.
  virtual std::optional<std::vector<std::shared_ptr<Service>>> services() const = 0;
  // Discovers the given services (all when absent): didDiscoverServices.
  virtual void discoverServices(const std::optional<std::vector<Uuid>>& serviceUuids) = 0;
  // Discovers the given characteristics (all when absent) of `service`: didDiscoverCharacteristics.
  virtual void discoverCharacteristics(const std::optional<std::vector<Uuid>>& characteristicUuids,
                                       const std::shared_ptr<Service>& service) = 0;
  // Reads the value: didUpdateValue.
  virtual void readValue(const std::shared_ptr<Characteristic>& characteristic) = 0;
  // Writes `data`; with response the answer arrives as didWriteValue, without it nothing comes.
  virtual void writeValue(const Bytes& data, const std::shared_ptr<Characteristic>& characteristic,
                          WriteType type) = 0;
  // Switches notifications on or off: didUpdateNotificationState, then one didUpdateValue per
  // notification.
  virtual void setNotifyValue(bool enabled,
                              const std::shared_ptr<Characteristic>& characteristic) = 0;
};

// What a peripheral's advertisement said.
struct ZEM_EXPORT AdvertisementData {
  std::optional<std::string> localName;
  std::vector<Uuid> serviceUuids;
  bool isConnectable = true;
};

struct ZEM_EXPORT ScanOptions {
  // When false, each peripheral is reported once per scan.
  bool allowDuplicates = false;
};

class CentralManager;

// Receives a central manager's events. Empty defaults; called on the manager's delivering
// executor, in event order.
class ZEM_EXPORT CentralManagerDelegate {
 public:
  virtual ~CentralManagerDelegate() = default;

  // The state changed; the first call comes soon after the manager was made.
  virtual void didUpdateState(CentralManager& central) { (void)central; }
  virtual void didDiscover(CentralManager& central, const std::shared_ptr<Peripheral>& peripheral,
                           const AdvertisementData& advertisement, int rssi) {
    (void)central, (void)peripheral, (void)advertisement, (void)rssi;
  }
  virtual void didConnect(CentralManager& central, const std::shared_ptr<Peripheral>& peripheral) {
    (void)central, (void)peripheral;
  }
  virtual void didFailToConnect(CentralManager& central,
                                const std::shared_ptr<Peripheral>& peripheral,
                                const std::optional<PlatformError>& error) {
    (void)central, (void)peripheral, (void)error;
  }
  virtual void didDisconnect(CentralManager& central, const std::shared_ptr<Peripheral>& peripheral,
                             const std::optional<PlatformError>& error) {
    (void)central, (void)peripheral, (void)error;
  }
};

// One Bluetooth LE central role of the application: scanning, connecting, and the peripherals it
// found. Call it on its delivering executor only; it calls its delegate, and the delegates of its
// peripherals, on that executor, never from inside a call, in the order the events happen.
class ZEM_EXPORT CentralManager {
 public:
  CentralManager() = default;
  CentralManager(const CentralManager&) = delete;
  CentralManager& operator=(const CentralManager&) = delete;
  virtual ~CentralManager() = default;

  virtual CentralManagerState state() const = 0;

  // Reports, through didDiscover, each peripheral that advertises one of `serviceUuids` (any
  // peripheral when empty). A new scan replaces the previous one.
  virtual void scanForPeripherals(const std::vector<Uuid>& serviceUuids, ScanOptions options) = 0;
  // Ends scanning; harmless when not scanning.
  virtual void stopScan() = 0;
  virtual bool isScanning() const = 0;

  // Connects: didConnect or didFailToConnect, eventually. No time-out.
  virtual void connect(const std::shared_ptr<Peripheral>& peripheral) = 0;
  // Drops this application's connection, or its pending connection attempt: didDisconnect.
  virtual void cancelPeripheralConnection(const std::shared_ptr<Peripheral>& peripheral) = 0;
  // Returns the peripherals connected to the system that expose one of `serviceUuids`.
  virtual std::vector<std::shared_ptr<Peripheral>> retrieveConnectedPeripherals(
      const std::vector<Uuid>& serviceUuids) = 0;
};

// The device's Bluetooth, as the application sees it: its permission and the central managers it
// makes. `authorization()` is safe from any thread.
class ZEM_EXPORT BluetoothCentral {
 public:
  BluetoothCentral() = default;
  BluetoothCentral(const BluetoothCentral&) = delete;
  BluetoothCentral& operator=(const BluetoothCentral&) = delete;
  virtual ~BluetoothCentral() = default;

  virtual BluetoothAuthorization authorization() const = 0;

  // Makes a central manager that reports to `delegate` through `queue` (in the SDK, a post to
  // the main executor). REQUIRES: `delegate` outlives the manager.
  virtual std::unique_ptr<CentralManager> makeCentralManager(CentralManagerDelegate& delegate,
                                                             Post queue) = 0;
};

}  // namespace zem::platform
