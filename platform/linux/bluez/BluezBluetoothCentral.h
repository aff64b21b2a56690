#pragma once

#include <atomic>
#include <memory>

#include "platform/linux/bluez/BluezRadio.h"
#include "zem/platform/BluetoothCentral.h"

namespace zem::platform::bluez {

// Bluetooth over BlueZ. Linux asks no permission of an application: Bluetooth counts as allowed
// unless the system bus denies this process access to BlueZ. A radio switched off, without an
// adapter or without BlueZ is the central managers' state, not a permission. Made before the
// radio starts; its central managers are made and used on the radio's executor.
class BluezBluetoothCentral final : public BluetoothCentral, private BluezRadio::Listener {
 public:
  explicit BluezBluetoothCentral(std::shared_ptr<BluezRadio> radio);
  ~BluezBluetoothCentral() override;

  BluetoothAuthorization authorization() const override { return authorization_.load(); }
  std::unique_ptr<CentralManager> makeCentralManager(CentralManagerDelegate& delegate,
                                                     Post queue) override;

 private:
  void adapterChanged() override;

  std::shared_ptr<BluezRadio> radio_;
  std::atomic<BluetoothAuthorization> authorization_;
};

}  // namespace zem::platform::bluez
