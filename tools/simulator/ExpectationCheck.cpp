/*
 * Compares a run's summary with a scenario's expectations. For each expectation that is set, it
 * appends a result to summary.expectations holding the expectation's name, the expected and
 * observed texts, and whether it held. The describe overloads render the ranges with formatSpan
 * and formatClock. The order of the results follows the order of the checks in check.
 */
#include "ExpectationCheck.h"

#include <algorithm>

#include "RunSummary.h"

namespace zem::simulator {

// Assumes at least one bound is set; with only a max the last line is reached.
std::string ExpectationCheck::describe(const CountRange& r) {
  if (r.min && r.max && *r.min == *r.max) return "exactly " + std::to_string(*r.min);
  if (r.min && r.max) return "from " + std::to_string(*r.min) + " to " + std::to_string(*r.max);
  if (r.min) return "at least " + std::to_string(*r.min);
  return "at most " + std::to_string(*r.max);
}

std::string ExpectationCheck::describe(const SpanRange& r) {
  std::string text;
  if (r.min && r.max) {
    text = "from " + formatSpan(*r.min) + " to " + formatSpan(*r.max);
  } else if (r.min) {
    text = "at least " + formatSpan(*r.min);
  } else {
    text = "at most " + formatSpan(*r.max);
  }
  // The window is named only when it is narrower than the whole run (a start after 0 or an
  // explicit end), e.g. "at most 8 min between 02:00:00.000 and the end".
  if (r.from.count() > 0 || r.to)
    text += " between " + formatClock(r.from) + " and " + (r.to ? formatClock(*r.to) : "the end");
  return text;
}

ExpectationResult ExpectationCheck::perBeacon(const CountRange& range, const RunSummary& s) {
  const auto& counts = s.validatedByBeacon;
  const std::string expected = describe(range) + " for each beacon";
  // The first beacon outside the range, in the container's iteration order, decides the failure.
  for (const auto& [beacon, n] : counts) {
    if (!range.contains(n))
      return {"proofsPerBeacon", expected, std::to_string(n) + " for " + beacon, false};
  }
  // With no beacon counted the check passes.
  if (counts.empty()) return {"proofsPerBeacon", expected, "no beacon", true};
  // On success it reports the spread, e.g. "from 2 (hall) to 5 (door)". With ties, minmax_element
  // takes the first lowest and the last highest.
  const auto [fewest, most] =
      std::minmax_element(counts.begin(), counts.end(),
                          [](const auto& a, const auto& b) { return a.second < b.second; });
  return {"proofsPerBeacon", expected,
          "from " + std::to_string(fewest->second) + " (" + fewest->first + ") to " +
              std::to_string(most->second) + " (" + most->first + ")",
          true};
}

ExpectationResult ExpectationCheck::scanTime(const SpanRange& range, const RunSummary& s) {
  // Without an end, the window runs to the run's duration.
  const Micros scanned = s.scans.overlap(range.from, range.to.value_or(s.duration));
  return {"gattScanTime", describe(range), formatSpan(scanned), range.contains(scanned)};
}

void ExpectationCheck::check(const Expectations& x, RunSummary& s) {
  auto& out = s.expectations;
  auto count = [&](const char* what, const std::optional<CountRange>& range, std::int64_t n) {
    if (range) out.push_back({what, describe(*range), std::to_string(n), range->contains(n)});
  };
  count("proofsValidated", x.proofsValidated, s.validated);
  // Rejected and failed proofs both count as failed.
  count("proofsFailed", x.proofsFailed, s.rejected + s.failed);
  if (x.proofsPerBeacon) out.push_back(perBeacon(*x.proofsPerBeacon, s));
  count("refusedProofs", x.refusedProofs, s.refused);
  count("proofsOutOfRange", x.proofsOutOfRange, s.outOfRange);
  if (x.gattScanTime) out.push_back(scanTime(*x.gattScanTime, s));
  count("regionEntries", x.regionEntries, s.regionEntries);
  count("regionExits", x.regionExits, s.regionExits);
  if (x.recordsStored) {
    if (s.recordsStored) {
      count("recordsStored", x.recordsStored, *s.recordsStored);
    } else {
      // A stated count fails when the summary never read the stored records.
      out.push_back({"recordsStored", describe(*x.recordsStored), "not read", false});
    }
  }
  if (x.recordIds) {
    // Both lists are compared as sorted copies, so order does not matter but duplicates do: want
    // {b, a} matches got {a, b}, but {a, a} does not match {a}.
    auto want = *x.recordIds, got = s.recordIds;
    std::sort(want.begin(), want.end());
    std::sort(got.begin(), got.end());
    auto join = [](const std::vector<std::string>& ids) {
      std::string text;
      for (const auto& id : ids)
        text += (text.empty() ? "" : ", ") + id;
      return text.empty() ? std::string("none") : text;
    };
    out.push_back({"recordIds", join(want), join(got), want == got});
  }
  if (x.finalPresenceState) {
    const std::string want(toString(*x.finalPresenceState));
    out.push_back({"finalPresenceState", want, s.finalPresence, want == s.finalPresence});
  }
  if (x.finalScanningState) {
    const std::string want(toString(*x.finalScanningState));
    out.push_back({"finalScanningState", want, s.finalScanning, want == s.finalScanning});
  }
  // Only the first finding is shown as the observed text.
  if (x.noSecretInOutput) {
    out.push_back({"noSecretInOutput",
                   "no credential or key in the log, the SDK's output, the stored files or the "
                   "timeline",
                   s.secretFindings.empty() ? "none found" : s.secretFindings.front(),
                   s.secretFindings.empty()});
  }
  if (x.quietAfterStop) {
    // Likewise only the first activity seen after the stop is reported.
    out.push_back({"quietAfterStop", "nothing starts while presence is stopped",
                   s.activityAfterStop.empty() ? "nothing started" : s.activityAfterStop.front(),
                   s.activityAfterStop.empty()});
  }
}

}  // namespace zem::simulator
