#pragma once

#include <string>

#include "zem/platform/BluetoothCentral.h"

namespace zem::test::mock {

// Python method bodies for python-dbusmock objects (run with `self`, `args` and `objects` in
// scope; `ret` is the reply), each acting as BlueZ does.

// Device1.Connect: Connected, then ServicesResolved; or BlueZ's failure when `fails`.
std::string connect(bool fails);
// Device1.Disconnect: the link goes down and rx stops notifying; NotConnected when not connected.
std::string disconnect(const std::string& rxPath);
// GattCharacteristic1.ReadValue: returns the stored value from the requested offset, signalling
// the value first, as BlueZ does on every read.
std::string readStored();
// Raises the BlueZ error `name` with `message`.
std::string raise(const std::string& name, const std::string& message);
// StartNotify / StopNotify.
std::string setNotifying(bool on);
// Sets Connected and ServicesResolved false on the device at `devicePath`.
std::string dropLink(const std::string& devicePath);
// tx WriteValue: signs the written nonce with the Ed25519 key of `seed` and notifies the
// signature on the characteristic at `rxPath` (when it notifies) before the write's reply.
std::string signAndNotify(const platform::Bytes& seed, const std::string& rxPath);

}  // namespace zem::test::mock
