#pragma once

#include <string>

#include "RunSummary.h"

namespace zem::simulator {

// Renders a run's summary as a table for people, followed by the expectations and the verdict.
class SummaryTable {
 public:
  static std::string render(const RunSummary& summary);
};

}  // namespace zem::simulator
