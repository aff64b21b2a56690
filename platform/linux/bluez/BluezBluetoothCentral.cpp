/*
 * Derives the authorization from the shared radio's presence and recomputes it each time the radio
 * tells its listeners of a change; each central manager it makes shares the same radio.
 */
#include "platform/linux/bluez/BluezBluetoothCentral.h"

#include "platform/linux/bluez/BluezCentralManager.h"

namespace zem::platform::bluez {
namespace {
BluetoothAuthorization authorizationOf(const BluezRadio& radio) {
  // Only a refused BlueZ counts as denied; unknown and absent still read as allowedAlways.
  return radio.presence() == BluezRadio::Presence::refused ? BluetoothAuthorization::denied
                                                           : BluetoothAuthorization::allowedAlways;
}
}  // namespace

BluezBluetoothCentral::BluezBluetoothCentral(std::shared_ptr<BluezRadio> radio)
    : radio_(std::move(radio)), authorization_(authorizationOf(*radio_)) {
  radio_->addListener(this);
}

BluezBluetoothCentral::~BluezBluetoothCentral() {
  // Unregisters so the radio, which may outlive this object, stops calling it.
  radio_->removeListener(this);
}

void BluezBluetoothCentral::adapterChanged() {
  authorization_ = authorizationOf(*radio_);
}

std::unique_ptr<CentralManager> BluezBluetoothCentral::makeCentralManager(
    CentralManagerDelegate& delegate, Post queue) {
  return std::make_unique<BluezCentralManager>(radio_, delegate, std::move(queue));
}

}  // namespace zem::platform::bluez
