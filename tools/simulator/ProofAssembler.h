#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Duration.h"
#include "TimelineEvent.h"

namespace zem::simulator {

// One try of the SDK to prove presence at one beacon: from the GATT scan that began the exchange
// to the backend's answer, or to the failure or stop that ended it.
struct ProofAttempt {
  enum class Outcome {
    validated,  // the backend accepted the proof
    rejected,   // the backend answered with an error status
    failed,     // the exchange or the request failed before an answer
    cancelled,  // presence was stopped, or the application ended, during the exchange
  };

  Micros started{0};
  Micros ended{0};
  std::string beacon;  // the beacon the proof is for; empty when no request told it
  std::string signer;  // the device the phone connected to, when it connected
  Outcome outcome = Outcome::failed;
  std::string reason;    // why it was not validated
  std::string eventIds;  // what a validation returned
  Micros radio{0};       // GATT scan and connection time within the exchange
  // The proof as sent to "validate", when it was: when, and the Base58 public key it carried.
  std::optional<Micros> sent;
  std::string publicKey;
  int status = 0;  // the backend's HTTP answer to "validate"; 0 without one

  // The truth about the proof, as the scenario knows it (ProofTruth): the devices that hold the
  // key it carried, and whether the phone was in range of its beacon during the exchange.
  std::vector<std::string> keyHolders;
  std::optional<bool> inRange;

  Micros latency() const { return ended - started; }
  // The backend refused the proof itself (a 4xx answer), rather than failing to judge it.
  bool refused() const { return outcome == Outcome::rejected && status >= 400 && status < 500; }
  static std::string_view outcomeName(Outcome outcome);
};

// Turns the timeline into proof attempts. Feed every event in order, then call finish().
class ProofAssembler {
 public:
  // Names the beacon of a log line's key text, e.g. "BeaconKey(uuid: ..., major: 1, minor: 2)".
  using BeaconResolver = std::function<std::string(std::string_view keyText)>;

  explicit ProofAssembler(BeaconResolver resolver = {});

  void feed(const TimelineEvent& event);
  // Ends an exchange still open at the end of the run as cancelled.
  void finish(Micros end);

  const std::vector<ProofAttempt>& attempts() const { return attempts_; }

 private:
  struct Open {
    ProofAttempt attempt;
    std::optional<Micros> scanSince;
    std::optional<Micros> connectionSince;
    std::string lastError;
  };

  void close(Micros at, ProofAttempt::Outcome outcome, std::string reason);
  void proofSent(const TimelineEvent& event);
  void proofAnswered(const TimelineEvent& event);
  void settleRadio(Micros at);
  Open& openAt(Micros at);

  BeaconResolver resolver_;
  std::optional<Open> open_;
  std::vector<ProofAttempt> attempts_;
};

}  // namespace zem::simulator
