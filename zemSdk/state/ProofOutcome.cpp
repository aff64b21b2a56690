/*
 * Gives each proof result and failure cause a fixed name for logs and messages, one switch per
 * enumeration. Each name is a view of a string literal, so it stays valid for the whole program.
 */
#include "zem/ProofOutcome.h"

namespace zem {

std::string_view toString(ProofResult result) {
  switch (result) {
    case ProofResult::accepted:
      return "accepted";
    case ProofResult::refused:
      return "refused";
    case ProofResult::failed:
      // Breaks out so that the return after the switch covers this case and also any value that
      // matches no enumerator.
      break;
  }
  return "failed";
}

std::string_view toString(ProofFailureCause cause) {
  switch (cause) {
    case ProofFailureCause::none:
      return "none";
    case ProofFailureCause::noSession:
      return "noSession";
    case ProofFailureCause::unauthorized:
      return "unauthorized";
    case ProofFailureCause::network:
      return "network";
    case ProofFailureCause::backend:
      return "backend";
    case ProofFailureCause::refused:
      return "refused";
    case ProofFailureCause::bluetoothOff:
      return "bluetoothOff";
    case ProofFailureCause::deviceNotFound:
      return "deviceNotFound";
    case ProofFailureCause::deviceFailed:
      return "deviceFailed";
    case ProofFailureCause::signatureTimeout:
      return "signatureTimeout";
  }
  // A value that matches no listed cause, such as an integer cast to the type, reads "unknown".
  return "unknown";
}

}  // namespace zem
