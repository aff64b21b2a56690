#pragma once

#include <memory>
#include <set>

#include "launch/BeaconNames.h"
#include "launch/EventRecorder.h"
#include "zem/platform/BluetoothCentral.h"

namespace zem::simulator {

// One central manager of RecordingBluetoothCentral: forwards to the simulated manager and
// records scans (start, stop) and connections (request, success, failure, disconnection). The
// SDK's delegate sees this manager and the simulated peripherals.
class RecordingCentralManager final : public platform::CentralManager,
                                      private platform::CentralManagerDelegate {
 public:
  // Makes the simulated manager through `target`, reporting to this object.
  RecordingCentralManager(platform::BluetoothCentral& target,
                          platform::CentralManagerDelegate& delegate, platform::Post queue,
                          EventRecorder& recorder, const BeaconNames& names);
  ~RecordingCentralManager() override;

  platform::CentralManagerState state() const override;
  void scanForPeripherals(const std::vector<platform::Uuid>& serviceUuids,
                          platform::ScanOptions options) override;
  void stopScan() override;
  bool isScanning() const override;
  void connect(const std::shared_ptr<platform::Peripheral>& peripheral) override;
  void cancelPeripheralConnection(const std::shared_ptr<platform::Peripheral>& peripheral) override;
  std::vector<std::shared_ptr<platform::Peripheral>> retrieveConnectedPeripherals(
      const std::vector<platform::Uuid>& serviceUuids) override;

 private:
  void didUpdateState(platform::CentralManager& central) override;
  void didDiscover(platform::CentralManager& central,
                   const std::shared_ptr<platform::Peripheral>& peripheral,
                   const platform::AdvertisementData& advertisement, int rssi) override;
  void didConnect(platform::CentralManager& central,
                  const std::shared_ptr<platform::Peripheral>& peripheral) override;
  void didFailToConnect(platform::CentralManager& central,
                        const std::shared_ptr<platform::Peripheral>& peripheral,
                        const std::optional<platform::PlatformError>& error) override;
  void didDisconnect(platform::CentralManager& central,
                     const std::shared_ptr<platform::Peripheral>& peripheral,
                     const std::optional<platform::PlatformError>& error) override;

  // Ends the recorded connection of `peripheral`, if one is open.
  void connectionEnded(const std::shared_ptr<platform::Peripheral>& peripheral,
                       TimelineEvent::Kind kind,
                       const std::optional<platform::PlatformError>& error);

  platform::CentralManagerDelegate& delegate_;
  EventRecorder& recorder_;
  const BeaconNames& names_;
  std::unique_ptr<platform::CentralManager> target_;
  bool scanning_ = false;
  std::set<platform::Uuid> connecting_;  // connections requested and not yet ended
};

}  // namespace zem::simulator
