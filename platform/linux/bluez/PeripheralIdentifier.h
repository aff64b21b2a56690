#pragma once

#include <string>

#include "zem/platform/Uuid.h"

namespace zem::platform::bluez {

// Returns the identifier of the device at `deviceAddress` as seen through the adapter at
// `adapterAddress`: a name-based (version 5) UUID, the same at every run and for every process,
// different through another adapter, and revealing neither address.
Uuid peripheralIdentifier(const std::string& adapterAddress, const std::string& deviceAddress);

}  // namespace zem::platform::bluez
