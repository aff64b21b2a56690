#pragma once

#include <string>

#include "Scenario.h"

namespace zem::simulator {

struct RunSummary;
struct ExpectationResult;

// Checks a scenario's expectations against a run's summary.
class ExpectationCheck {
 public:
  // Appends one result per expectation that `expect` states to `summary.expectations`.
  static void check(const Expectations& expect, RunSummary& summary);

  // Describes a range for people: "exactly 3", "at least 1", "at most 0", "from 2 to 5".
  static std::string describe(const CountRange& range);
  // Describes a span range and where it is measured: "at most 8 min, from 02:00:00.000 to ...".
  static std::string describe(const SpanRange& range);

 private:
  // Checks each beacon's validated proofs against `range`; names the first beacon outside it.
  static ExpectationResult perBeacon(const CountRange& range, const RunSummary& summary);
  // Checks the GATT scan time within the range's span of the run.
  static ExpectationResult scanTime(const SpanRange& range, const RunSummary& summary);
};

}  // namespace zem::simulator
