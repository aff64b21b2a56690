#pragma once

#include <string>

#include "RunSummary.h"

namespace zem::simulator {

// Renders a run's summary as one JSON document for programs (`zem-sim --json`). Times are in
// milliseconds; the "proofs" array lists every attempt.
class SummaryJson {
 public:
  static std::string render(const RunSummary& summary);
};

}  // namespace zem::simulator
