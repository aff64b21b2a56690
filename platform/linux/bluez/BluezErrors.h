#pragma once

#include <sdbus-c++/Error.h>

#include "zem/platform/PlatformError.h"

namespace zem::platform::bluez {

// Codes of the errors the BlueZ services report; the description is BlueZ's own text.
enum class BluezErrorCode : int {
  unknown = 0,
  failed = 1,
  notConnected = 2,
  notPermitted = 3,
  notSupported = 4,
  inProgress = 5,
  timedOut = 6,
  disconnected = 7,
  noReply = 8,
  notReady = 9,
  invalidValueLength = 10,
  invalidOffset = 11,
  doesNotExist = 12,
  // BlueZ is not on the bus (it stopped or restarted).
  serviceUnknown = 13,
  invalidArguments = 14,
  notAuthorized = 15,
};

// Returns the platform error for an error reply from BlueZ (or the bus).
PlatformError platformError(const sdbus::Error& error);
// The error of a connection the device (or the radio) dropped.
PlatformError disconnectedError();
// The error of a connection whose services BlueZ did not resolve in time.
PlatformError servicesUnresolvedError();

}  // namespace zem::platform::bluez
