#pragma once

#include <exception>
#include <optional>
#include <string>

#include "runtime/ZemError.h"
#include "zem/platform/Uuid.h"

namespace zem {

// The failures of the BLE layer and the signing pipeline. `what()` is the textual form log lines
// show: the case name, and for a case with a payload the payload in parentheses, a text payload in
// double quotes ("connectionFailed(\"unknown\")", "readFailed(2C1CB002-...)").
class BLEError final : public ZemError {
 public:
  enum class Case {
    connectionFailed,
    characteristicMissing,
    readFailed,
    notificationTimeout,
    writeFailed,
    bluetoothUnavailable,
    signingUnavailable,
    scanningStopped,
    serviceMissing,
    invalidNonceData,
    signatureFailed,
    unknown,
  };

  static BLEError connectionFailed(std::string reason);
  static BLEError characteristicMissing(std::string uuidText);
  static BLEError readFailed(platform::Uuid characteristic);
  // `characteristic` is absent when the timer does not know it.
  static BLEError notificationTimeout(std::optional<platform::Uuid> characteristic = std::nullopt);
  static BLEError writeFailed(platform::Uuid characteristic);
  static BLEError bluetoothUnavailable() { return BLEError(Case::bluetoothUnavailable); }
  static BLEError signingUnavailable() { return BLEError(Case::signingUnavailable); }
  static BLEError scanningStopped() { return BLEError(Case::scanningStopped); }
  static BLEError serviceMissing() { return BLEError(Case::serviceMissing); }
  static BLEError invalidNonceData() { return BLEError(Case::invalidNonceData); }
  static BLEError signatureFailed() { return BLEError(Case::signatureFailed); }
  // `cause` is the error that became unknown (a backend failure), kept for the host's outcome;
  // the textual form stays "unknown".
  static BLEError unknown(std::exception_ptr cause = nullptr) {
    BLEError e(Case::unknown);
    e.cause_ = std::move(cause);
    return e;
  }

  Case kind() const { return case_; }
  // The text payload of connectionFailed and characteristicMissing; empty otherwise.
  const std::string& text() const { return text_; }
  // The characteristic of readFailed, notificationTimeout and writeFailed, when known.
  const std::optional<platform::Uuid>& characteristic() const { return characteristic_; }
  // The error behind unknown, when one is known; null otherwise.
  const std::exception_ptr& cause() const { return cause_; }

  static const char* name(Case c);

 private:
  explicit BLEError(Case c, std::string text = {},
                    std::optional<platform::Uuid> characteristic = std::nullopt);

  Case case_;
  std::string text_;
  std::optional<platform::Uuid> characteristic_;
  std::exception_ptr cause_;
};

}  // namespace zem
