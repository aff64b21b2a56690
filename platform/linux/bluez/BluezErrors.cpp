/*
 * Turns BlueZ and bus error replies into platform errors, and builds the two errors raised when a
 * device drops or its services stay unresolved. The code is a BluezErrorCode cast to int. The text
 * is the reply's message, or its error name when the message is empty.
 */
#include "platform/linux/bluez/BluezErrors.h"

#include <map>
#include <string>

namespace zem::platform::bluez {

PlatformError platformError(const sdbus::Error& error) {
  // Several names share one code: the bus's AccessDenied counts as notAuthorized, AlreadyConnected
  // as inProgress, NameHasNoOwner as serviceUnknown, and UnknownObject as disconnected.
  static const std::map<std::string, BluezErrorCode> codes = {
      {"org.bluez.Error.Failed", BluezErrorCode::failed},
      {"org.bluez.Error.NotConnected", BluezErrorCode::notConnected},
      {"org.bluez.Error.NotPermitted", BluezErrorCode::notPermitted},
      {"org.bluez.Error.NotAuthorized", BluezErrorCode::notAuthorized},
      {"org.freedesktop.DBus.Error.AccessDenied", BluezErrorCode::notAuthorized},
      {"org.bluez.Error.NotSupported", BluezErrorCode::notSupported},
      {"org.bluez.Error.InProgress", BluezErrorCode::inProgress},
      {"org.bluez.Error.AlreadyConnected", BluezErrorCode::inProgress},
      {"org.freedesktop.DBus.Error.Timeout", BluezErrorCode::timedOut},
      {"org.freedesktop.DBus.Error.NoReply", BluezErrorCode::noReply},
      {"org.freedesktop.DBus.Error.UnknownObject", BluezErrorCode::disconnected},
      {"org.bluez.Error.NotReady", BluezErrorCode::notReady},
      {"org.bluez.Error.InvalidValueLength", BluezErrorCode::invalidValueLength},
      {"org.bluez.Error.InvalidOffset", BluezErrorCode::invalidOffset},
      {"org.bluez.Error.DoesNotExist", BluezErrorCode::doesNotExist},
      {"org.bluez.Error.InvalidArguments", BluezErrorCode::invalidArguments},
      {"org.freedesktop.DBus.Error.ServiceUnknown", BluezErrorCode::serviceUnknown},
      {"org.freedesktop.DBus.Error.NameHasNoOwner", BluezErrorCode::serviceUnknown},
  };
  auto it = codes.find(error.getName());
  // Any name missing from the table becomes unknown (0), and the reply's text is still kept.
  const auto code = it == codes.end() ? BluezErrorCode::unknown : it->second;
  const std::string& text = error.getMessage().empty() ? error.getName() : error.getMessage();
  return PlatformError{static_cast<int>(code), text};
}

PlatformError disconnectedError() {
  return PlatformError{static_cast<int>(BluezErrorCode::disconnected), "The device disconnected."};
}

PlatformError servicesUnresolvedError() {
  // Reported as timedOut, the same code a bus Timeout reply maps to.
  return PlatformError{static_cast<int>(BluezErrorCode::timedOut),
                       "The device's services were not resolved in time."};
}

}  // namespace zem::platform::bluez
