/*
 * Turns the exception that ended a presence-proof attempt into the ProofOutcome a host hears: the
 * beacon's identity, a result, a cause and a message. causeOf sorts the exception by type, and
 * network errors go on to causeOfNetworkError. That is the only place that can change the result
 * from failed to refused, through the reference that proofOutcomeOf passes down. A BLEError of
 * kind unknown that carries a cause is sorted by that cause instead.
 */
#include "zemSdk/ble/ProofOutcomeOf.h"

#include "runtime/ZemError.h"
#include "zemSdk/ble/BLEError.h"
#include "zemSdk/network/HttpClientError.h"
#include "zemSdk/network/NetworkError.h"

namespace zem {
namespace {

using Cause = ProofFailureCause;

// A 4xx answer counts as a refusal of the proof, except those about the session or the rate. For
// example, 403 is a refusal; 401, 408, 429 and 500 are not.
bool isProofRefusal(std::int64_t status) {
  return status >= 400 && status < 500 && status != 401 && status != 408 && status != 429;
}

// True only for an HttpClientError of kind retryFailed; a null pointer or any other type gives
// false.
bool isRetryFailure(const std::exception_ptr& error) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const HttpClientError& e) {
    return e.kind() == HttpClientError::Kind::retryFailed;
  } catch (...) {
    return false;
  }
}

// `result` is written only for a refusal at validation; every other case leaves it as the caller
// set it.
Cause causeOfNetworkError(const NetworkError& e, bool atValidation, bool hasSession,
                          ProofResult& result) {
  switch (e.kind()) {
    case NetworkError::Case::unauthorized:
      return hasSession ? Cause::unauthorized : Cause::noSession;
    case NetworkError::Case::unknown:
      // The retrier acts on 401 only: its failure means the refresh was refused too.
      if (isRetryFailure(e.underlying()))
        return hasSession ? Cause::unauthorized : Cause::noSession;
      return Cause::network;
    case NetworkError::Case::noInternet:
    case NetworkError::Case::timeout:
      return Cause::network;
    case NetworkError::Case::serverError:
      if (atValidation && isProofRefusal(e.status())) {
        result = ProofResult::refused;
        return Cause::refused;
      }
      return Cause::backend;
    case NetworkError::Case::decodingFailed:
      break;
  }
  return Cause::backend;
}

Cause causeOf(const std::exception_ptr& failure, bool atValidation, bool hasSession,
              ProofResult& result) {
  try {
    std::rethrow_exception(failure);
  } catch (const NetworkError& e) {
    return causeOfNetworkError(e, atValidation, hasSession, result);
  } catch (const BLEError& e) {
    switch (e.kind()) {
      case BLEError::Case::bluetoothUnavailable:
        return Cause::bluetoothOff;
      case BLEError::Case::scanningStopped:
        return Cause::deviceNotFound;
      case BLEError::Case::notificationTimeout:
        return Cause::signatureTimeout;
      case BLEError::Case::invalidNonceData:
        return Cause::backend;
      case BLEError::Case::unknown:
        // For example, an unknown BLEError wrapping an unauthorized NetworkError, with a session,
        // yields unauthorized.
        if (e.cause()) return causeOf(e.cause(), atValidation, hasSession, result);
        return Cause::backend;
      default:
        return Cause::deviceFailed;
    }
  } catch (...) {
    // Anything that is neither a NetworkError nor a BLEError counts as a device failure.
    return Cause::deviceFailed;
  }
}

ProofOutcome outcomeFor(const BeaconKey& key) {
  ProofOutcome outcome;
  outcome.uuid = key.uuid.text();
  outcome.major = static_cast<std::uint16_t>(key.major);
  outcome.minor = static_cast<std::uint16_t>(key.minor);
  return outcome;
}

}  // namespace

ProofOutcome proofOutcomeOf(const BeaconKey& key, const std::exception_ptr& failure,
                            bool atValidation, bool hasSession) {
  auto outcome = outcomeFor(key);
  // Starts as failed; causeOf may turn it into refused.
  outcome.result = ProofResult::failed;
  outcome.cause = causeOf(failure, atValidation, hasSession, outcome.result);
  outcome.message = describe(failure);
  try {
    std::rethrow_exception(failure);
  } catch (const BLEError& e) {
    // "unknown" tells a host nothing; the backend's own failure does.
    if (e.kind() == BLEError::Case::unknown && e.cause()) outcome.message = describe(e.cause());
  } catch (...) {
  }
  return outcome;
}

ProofOutcome acceptedProofOutcome(const BeaconKey& key) {
  auto outcome = outcomeFor(key);
  outcome.result = ProofResult::accepted;
  return outcome;
}

}  // namespace zem
