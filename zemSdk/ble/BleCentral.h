#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "runtime/ParkedCompletions.h"
#include "runtime/SdkClock.h"
#include "zem/platform/BluetoothCentral.h"

namespace zem {

class LogManager;

// The SDK's only Bluetooth LE central: it owns one platform central manager and turns its
// delegate callbacks, and those of the peripherals it talks to, into awaitable GATT operations.
// Each operation parks a one-shot completion under the peripheral's identifier or the
// characteristic's UUID, issues one platform request, and waits; the matching callback removes
// the completion and resumes it. Every line it logs carries the tag "BCM".
//
// Waits the platform might never answer are bounded or failed: a connection attempt after 10 s
// (its request is cancelled), every wait of the exchange in progress when its peripheral
// disconnects, and every wait when Bluetooth leaves the powered-on state.
//
// Runs on the SDK's main executor only (the platform delivers its callbacks there): no lock.
// Completions resume later, never inside the callback that resumes them.
class BleCentral final : public platform::CentralManagerDelegate,
                         public platform::PeripheralDelegate {
 public:
  using Bytes = platform::Bytes;
  using Uuid = platform::Uuid;
  using PeripheralPtr = std::shared_ptr<platform::Peripheral>;
  using CharacteristicPtr = std::shared_ptr<platform::Characteristic>;
  // A scan result parked before the scan could report one.
  using ScanWait = runtime::ParkedCompletions<int, PeripheralPtr>::Pending;
  // A notification wait parked before the write that makes the device notify.
  using NotificationListener = runtime::ParkedCompletions<Uuid, Bytes>::Pending;

  static constexpr std::chrono::seconds kConnectTimeout{10};

  // Makes the platform central manager, which reports its state soon after.
  BleCentral(platform::BluetoothCentral& bluetooth, boost::asio::any_io_executor main,
             LogManager& log);
  ~BleCentral() override;
  BleCentral(const BleCentral&) = delete;
  BleCentral& operator=(const BleCentral&) = delete;

  // The device's GATT interface.
  const Uuid serviceUUID, infoUUID, rxUUID, txUUID;

  platform::CentralManagerState state() const;
  // Returns once the central manager has reported its state, or after `limit`.
  boost::asio::awaitable<void> waitForFirstState(runtime::SdkClock::duration limit);

  // Scans for peripherals that advertise the presence service, each reported once, and starts a
  // new list of the scan's discoveries.
  void scanForPeripherals();
  void stopScan();
  // Parks the one scan waiter (`scanContinuation`); the next discovery resumes it. A cancelled
  // wait runs cancelScanContinuation: the scan stops and the wait fails with CancellationError.
  ScanWait parkScanContinuation();
  // The peripherals the current (or last) scan discovered, in order: a waiter that picks among
  // them misses none that came while it was not parked.
  const std::vector<PeripheralPtr>& scanDiscoveries() const { return scanDiscoveries_; }

  // Connects, or returns at once when already connected. The peripheral becomes the one of the
  // exchange in progress. Fails after kConnectTimeout with connectionFailed("timeout"); on any
  // failure the connection request is cancelled.
  boost::asio::awaitable<PeripheralPtr> connect(PeripheralPtr peripheral);
  boost::asio::awaitable<void> discoverServices(PeripheralPtr peripheral, std::vector<Uuid> uuids);
  // Returns the service's characteristics as the platform reports them. Fails with
  // serviceMissing, requesting nothing, when the service was not discovered.
  boost::asio::awaitable<std::vector<CharacteristicPtr>> discoverCharacteristics(
      PeripheralPtr peripheral, Uuid serviceUuid, std::vector<Uuid> characteristicUuids);
  boost::asio::awaitable<Bytes> readCharacteristic(PeripheralPtr peripheral,
                                                   CharacteristicPtr characteristic);
  // Without response it returns at once and parks nothing.
  boost::asio::awaitable<void> writeCharacteristic(PeripheralPtr peripheral,
                                                   CharacteristicPtr characteristic, Bytes data,
                                                   bool withResponse);
  // Asks for notifications on or off and returns at once; the outcome is only logged.
  void setNotify(const PeripheralPtr& peripheral, const CharacteristicPtr& characteristic,
                 bool enabled);
  // Parks the wait for the next notification of `characteristic` now and returns its handle.
  NotificationListener awaitNotification(const PeripheralPtr& peripheral,
                                         const CharacteristicPtr& characteristic);
  // Returns the operation's bytes, or fails with notificationTimeout after `milliseconds`.
  boost::asio::awaitable<Bytes> withTimeout(std::uint64_t milliseconds,
                                            boost::asio::awaitable<Bytes> operation);

  // Drops the connection to `peripheral`, or its pending connection attempt.
  void cancelConnection(const PeripheralPtr& peripheral);
  // The exchange in progress has ended; a later disconnection of its peripheral fails nothing.
  void endExchange() { exchangePeripheral_.reset(); }

  // Stops scanning, fails every parked completion with CancellationError, and disconnects every
  // peripheral connected to the system with the presence service, and the exchange's peripheral
  // whatever its state.
  void stopAll();

  // Returns how many completions are parked, the scan waiter included.
  std::size_t parkedCount() const;

  // Central manager delegate.
  void didUpdateState(platform::CentralManager& central) override;
  void didDiscover(platform::CentralManager& central, const PeripheralPtr& peripheral,
                   const platform::AdvertisementData& advertisement, int rssi) override;
  void didConnect(platform::CentralManager& central, const PeripheralPtr& peripheral) override;
  void didFailToConnect(platform::CentralManager& central, const PeripheralPtr& peripheral,
                        const std::optional<platform::PlatformError>& error) override;
  void didDisconnect(platform::CentralManager& central, const PeripheralPtr& peripheral,
                     const std::optional<platform::PlatformError>& error) override;

  // Peripheral delegate.
  void didDiscoverServices(platform::Peripheral& peripheral,
                           const std::optional<platform::PlatformError>& error) override;
  void didDiscoverCharacteristics(platform::Peripheral& peripheral,
                                  const std::shared_ptr<platform::Service>& service,
                                  const std::optional<platform::PlatformError>& error) override;
  void didUpdateValue(platform::Peripheral& peripheral, const CharacteristicPtr& characteristic,
                      const std::optional<platform::PlatformError>& error) override;
  void didWriteValue(platform::Peripheral& peripheral, const CharacteristicPtr& characteristic,
                     const std::optional<platform::PlatformError>& error) override;
  void didUpdateNotificationState(platform::Peripheral& peripheral,
                                  const CharacteristicPtr& characteristic,
                                  const std::optional<platform::PlatformError>& error) override;

 private:
  void log(std::string_view text);
  // The scan waiter's task was cancelled: stops the scan.
  void cancelScanContinuation();
  void resumeFoundPeripheral(const PeripheralPtr& peripheral);
  void resumeConnectedPeripheral(const PeripheralPtr& peripheral);
  void resumeConnectionFailed(const PeripheralPtr& peripheral,
                              const std::optional<platform::PlatformError>& error);
  void resumeServicesDiscovered(platform::Peripheral& peripheral);
  void resumeCharacteristicsDiscovered(platform::Peripheral& peripheral,
                                       const std::vector<CharacteristicPtr>& characteristics);
  // Fails the completions of the exchange with `peripheral` (its connection and discoveries,
  // and every read, write and notification wait: one exchange runs at a time).
  void failExchange(const Uuid& peripheral, const std::exception_ptr& error);
  // Fails every parked completion, the scan waiter first.
  void failAll(const std::exception_ptr& error);

  boost::asio::any_io_executor main_;
  LogManager& log_;
  runtime::ParkedCompletions<Uuid, PeripheralPtr> connectContinuations;
  runtime::ParkedCompletions<Uuid> serviceDiscoverContinuations;
  runtime::ParkedCompletions<Uuid, std::vector<CharacteristicPtr>> charDiscoverContinuations;
  runtime::ParkedCompletions<Uuid, Bytes> readContinuations;
  runtime::ParkedCompletions<Uuid> writeContinuations;
  runtime::ParkedCompletions<Uuid, Bytes> notifyContinuations;
  runtime::ParkedCompletions<int, PeripheralPtr> scanContinuation;
  runtime::ParkedCompletions<std::uint64_t> firstStateWaiters;
  std::uint64_t nextStateWaiter_ = 0;
  bool stateReported_ = false;
  PeripheralPtr exchangePeripheral_;
  std::vector<PeripheralPtr> scanDiscoveries_;
  // Last: the manager calls this object back, so it goes first.
  std::unique_ptr<platform::CentralManager> central;
};

}  // namespace zem
