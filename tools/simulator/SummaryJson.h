#pragma once

#include <string>

#include "RunSummary.h"

namespace zem::simulator {

// Renders a run's summary as one JSON document for programs (`zem-sim --json`). Times are in
// milliseconds; "proofs" lists every attempt as the simulator saw it ("attempts") and every
// outcome the host's listener heard ("outcomes", counted in "outcomeCounts").
class SummaryJson {
 public:
  static std::string render(const RunSummary& summary);
};

}  // namespace zem::simulator
