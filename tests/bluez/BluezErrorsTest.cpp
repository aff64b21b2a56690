/*
 * Checks that platformError turns each D-Bus error name that BlueZ or the bus may answer into its
 * BluezErrorCode, keeps the error's message as the description, and uses the error's name as the
 * description when the message is empty.
 */
#include <gtest/gtest.h>

#include "platform/linux/bluez/BluezErrors.h"

namespace zem::platform::bluez {
namespace {

// The table is many-to-one: AccessDenied shares notAuthorized with NotAuthorized, AlreadyConnected
// shares inProgress with InProgress, NameHasNoOwner shares serviceUnknown with ServiceUnknown, and
// UnknownObject counts as disconnected. A name not listed, such as SomethingNew, must end as
// unknown.
TEST(BluezErrorsTest, EachErrorBluezOrTheBusAnswersHasItsCodeAndKeepsItsText) {
  struct Case {
    const char* name;
    BluezErrorCode code;
  };
  const Case cases[] = {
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
      {"org.bluez.Error.SomethingNew", BluezErrorCode::unknown},
  };
  for (const auto& c : cases) {
    // Names the case in any failure report, since every case shares the same two expectations.
    SCOPED_TRACE(c.name);
    const auto e = platformError(sdbus::Error(c.name, "what BlueZ said"));
    // The platform error holds its code as an int, so the enum is cast before comparing.
    EXPECT_EQ(e.code, static_cast<int>(c.code));
    EXPECT_EQ(e.description, "what BlueZ said");
  }
  EXPECT_EQ(platformError(sdbus::Error("org.bluez.Error.Failed", "")).description,
            "org.bluez.Error.Failed")
      << "without a message the error's name is its text";
}

}  // namespace
}  // namespace zem::platform::bluez
