#pragma once

#include <atomic>
#include <memory>

#include "platform/linux/bluez/BluezRadio.h"
#include "zem/platform/BluetoothCentral.h"

namespace zem::platform::bluez {

// Bluetooth over BlueZ. Linux asks no permission of an application: Bluetooth counts as allowed
// while BlueZ offers an adapter, and as restricted (nothing the user could grant) while it has
// none. Made on the radio's executor's side before the radio starts; its central managers are
// made and used on that executor.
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
