#pragma once

#include <string>

#include "Duration.h"
#include "TimelineEvent.h"

namespace zem::simulator {

// One proof outcome as the host's listener heard it.
struct HeardOutcome {
  Micros at{0};
  std::string beacon;
  std::string result;  // "accepted", "refused" or "failed"
  std::string cause;   // "none" when accepted
  std::string message;

  // The outcome a proofOutcome event records.
  static HeardOutcome of(const TimelineEvent& event) {
    return {event.at, event.ref, event.name, event.detail, event.text};
  }
  // The name expectations count it by: "accepted", or the cause.
  std::string countedAs() const { return result == "accepted" ? result : cause; }
  // "stage accepted", "stage failed, cause signatureTimeout: <the SDK's message>".
  std::string describe() const;
};

}  // namespace zem::simulator
