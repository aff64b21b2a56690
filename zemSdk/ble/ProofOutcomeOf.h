#pragma once

#include <exception>

#include "zem/ProofOutcome.h"
#include "zemSdk/scanning/BeaconKey.h"

namespace zem {

// Returns what the host hears of an attempt for `key` that ended with `failure`: refused when
// the backend refused the proof itself (`atValidation`, a 4xx answer other than those about the
// session or the rate), failed otherwise, with the cause a host can act on. Without a session an
// unauthorized answer is noSession.
ProofOutcome proofOutcomeOf(const BeaconKey& key, const std::exception_ptr& failure,
                            bool atValidation, bool hasSession);

// Returns the accepted outcome of `key`.
ProofOutcome acceptedProofOutcome(const BeaconKey& key);

}  // namespace zem
