#pragma once

#include <string>

#include "Scenario.h"

namespace zem::simulator {

struct RunSummary;

// Checks a scenario's expectations against a run's summary.
class ExpectationCheck {
 public:
  // Appends one result per expectation that `expect` states to `summary.expectations`.
  static void check(const Expectations& expect, RunSummary& summary);

  // Describes a range for people: "exactly 3", "at least 1", "at most 0", "from 2 to 5".
  static std::string describe(const CountRange& range);
};

}  // namespace zem::simulator
