#pragma once

#include <string>

#include "zem/platform/BluetoothCentral.h"

namespace zem::test::mock {

// Python method bodies for python-dbusmock objects (run with `self`, `args` and `objects` in
// scope; `ret` is the reply), each acting as BlueZ does.

// Device1.Connect: Connected, then ServicesResolved; or BlueZ's failure when `fails`. The first
// `unresolvedConnections` connections of the device at `devicePath` (counted across its removals
// from the tree) never resolve their services.
std::string connect(bool fails, int unresolvedConnections, const std::string& devicePath);
// Device1.Disconnect: the link goes down and rx stops notifying; NotConnected when not connected.
// With `timesOut`, the answer is the bus's time-out instead, the link staying as it was.
std::string disconnect(const std::string& rxPath, bool timesOut);
// Adapter1.RemoveDevice: removes the device and its GATT objects, children first, each with
// InterfacesRemoved as BlueZ sends it; the calls they had received are kept for RemovedCalls.
std::string removeDevice();
// Adapter1.StartDiscovery refusing the first `failures` calls with InProgress, then discovering.
std::string startDiscoveryFailing(int failures);
// The root object's RemovedCalls(path): the calls the removed objects at `path` had received.
std::string removedCalls();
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
