/*
 * Builds the SDK's BLE error values and their textual form; `describe` computes the message once,
 * at construction, from the case and its payload.
 */
#include "zemSdk/ble/BLEError.h"

namespace zem {
namespace {
// `connectionFailed` with "timeout" gives connectionFailed("timeout"), and `readFailed` gives
// readFailed followed by the UUID text in parentheses. A `notificationTimeout` with no
// characteristic gives notificationTimeout(), with empty parentheses. Every other case is the bare
// name.
std::string describe(BLEError::Case c, const std::string& text,
                     const std::optional<platform::Uuid>& characteristic) {
  using Case = BLEError::Case;
  std::string out = BLEError::name(c);
  switch (c) {
    case Case::connectionFailed:
    case Case::characteristicMissing:
      return out + "(\"" + text + "\")";
    case Case::readFailed:
    case Case::notificationTimeout:
    case Case::writeFailed:
      return out + "(" + (characteristic ? characteristic->text() : std::string()) + ")";
    default:
      return out;
  }
}
}  // namespace

// The message is built from `text` before `text` is moved into `text_`, because the base is
// initialized first.
BLEError::BLEError(Case c, std::string text, std::optional<platform::Uuid> characteristic)
    : ZemError(describe(c, text, characteristic)),
      case_(c),
      text_(std::move(text)),
      characteristic_(characteristic) {}

BLEError BLEError::connectionFailed(std::string reason) {
  return BLEError(Case::connectionFailed, std::move(reason));
}
BLEError BLEError::characteristicMissing(std::string uuidText) {
  return BLEError(Case::characteristicMissing, std::move(uuidText));
}
BLEError BLEError::readFailed(platform::Uuid characteristic) {
  return BLEError(Case::readFailed, {}, characteristic);
}
BLEError BLEError::notificationTimeout(std::optional<platform::Uuid> characteristic) {
  return BLEError(Case::notificationTimeout, {}, characteristic);
}
BLEError BLEError::writeFailed(platform::Uuid characteristic) {
  return BLEError(Case::writeFailed, {}, characteristic);
}

// The return after the switch covers a value outside the enum's listed cases.
const char* BLEError::name(Case c) {
  switch (c) {
    case Case::connectionFailed:
      return "connectionFailed";
    case Case::characteristicMissing:
      return "characteristicMissing";
    case Case::readFailed:
      return "readFailed";
    case Case::notificationTimeout:
      return "notificationTimeout";
    case Case::writeFailed:
      return "writeFailed";
    case Case::bluetoothUnavailable:
      return "bluetoothUnavailable";
    case Case::signingUnavailable:
      return "signingUnavailable";
    case Case::scanningStopped:
      return "scanningStopped";
    case Case::serviceMissing:
      return "serviceMissing";
    case Case::invalidNonceData:
      return "invalidNonceData";
    case Case::signatureFailed:
      return "signatureFailed";
    case Case::unknown:
      return "unknown";
  }
  return "unknown";
}

}  // namespace zem
