/*
 * Builds the human-readable summary from section renderers that render joins in a fixed order:
 * heading, proofs, presence and radio, records and notifications, backend requests, output and
 * resources, then expectations and verdict. Every row goes through row, which indents by two
 * spaces and pads each label into a 22-column field, so the values line up. Rows nested under
 * another start their label with two more spaces. Figures that are empty optionals print as "-" or
 * as an explanatory text.
 */
#include "SummaryTable.h"

#include <cstdio>

namespace zem::simulator {
namespace {

std::string row(std::string_view label, const std::string& value) {
  std::string out = "  ";
  out += label;
  // Labels shorter than 22 characters are padded to 22, and longer ones get a single space. For
  // example, "proofs validated" has 16 characters and gets 6 spaces.
  out.append(label.size() < 22 ? 22 - label.size() : 1, ' ');
  return out + value + "\n";
}

std::string percent(Micros part, Micros whole) {
  // A zero or negative whole gives "-" instead of dividing by zero.
  if (whole.count() <= 0) return "-";
  char buffer[32];
  // Two decimals followed by a literal percent sign ("%%"), so 90 s of a 3600 s run prints "2.50
  // %".
  std::snprintf(buffer, sizeof buffer, "%.2f %%",
                100.0 * static_cast<double>(part.count()) / static_cast<double>(whole.count()));
  return buffer;
}

std::string orDash(const std::optional<Micros>& d) {
  return d ? formatSpan(*d) : std::string("-");
}

std::string heading(const RunSummary& s) {
  std::string out =
      "\nSummary of \"" + s.scenario + "\": " + formatSpan(s.duration) + " of virtual time";
  char wall[64];
  std::snprintf(wall, sizeof wall, " in %.2f s of wall time, %d launch(es)\n", s.wallSeconds,
                s.launches);
  return out + wall;
}

std::string proofRows(const RunSummary& s) {
  std::string out = row("proofs validated", std::to_string(s.validated));
  // The failed total adds backend rejections and failures on the way; cancelled proofs are shown
  // beside it but not counted in it.
  out += row("proofs failed", std::to_string(s.rejected + s.failed) + " (" +
                                  std::to_string(s.rejected) + " rejected by the backend, " +
                                  std::to_string(s.failed) + " failed on the way), " +
                                  std::to_string(s.cancelled) + " cancelled");
  out += row("proofs refused", std::to_string(s.refused) +
                                   " (the backend refused the key or the signature: HTTP 4xx)");
  out += row("proofs out of range", std::to_string(s.outOfRange) +
                                        " sent for a beacon the phone was not in range of (" +
                                        std::to_string(s.outOfRangeAccepted) + " accepted)");
  out += row("proof latency", "min " + orDash(s.latencyMin) + ", median " +
                                  orDash(s.latencyMedian) + ", max " + orDash(s.latencyMax));
  return out;
}

std::string presenceRows(const RunSummary& s) {
  // "entry" only for exactly one entry; zero and several both read "entries".
  std::string out = row("region", std::to_string(s.regionEntries) + " entr" +
                                      (s.regionEntries == 1 ? "y" : "ies") + ", " +
                                      std::to_string(s.regionExits) + " exit(s), inside for " +
                                      formatSpan(s.inside.total()));
  out += row("final state", "presence " + s.finalPresence + ", scanning " + s.finalScanning);
  out +=
      row("radio busy",
          formatSpan(s.radio.total()) + " in all (" + percent(s.radio.total(), s.duration) +
              " of the run): ranging " + formatSpan(s.ranging.total()) + ", GATT scans " +
              formatSpan(s.scans.total()) + ", connections " + formatSpan(s.connections.total()));
  out +=
      row("  per hour inside",
          s.radioPerHourInside() ? formatSpan(*s.radioPerHourInside()) + " (" +
                                       percent(*s.radioPerHourInside(), std::chrono::hours(1)) + ")"
                                 : std::string("- (never inside the region)"));
  out += row("  per validated proof", orDash(s.radioPerProof()));
  return out;
}

std::string storeRows(const RunSummary& s) {
  // "not read" when no count is known. Any record ids are still appended in parentheses, separated
  // by commas.
  std::string records =
      s.recordsStored ? std::to_string(*s.recordsStored) : std::string("not read");
  if (!s.recordIds.empty()) {
    records += " (";
    for (std::size_t i = 0; i < s.recordIds.size(); ++i)
      records += (i ? ", " : "") + s.recordIds[i];
    records += ")";
  }
  std::string out = row("records stored", records);
  out += row("notifications", std::to_string(s.notificationsShown) + " shown, " +
                                  std::to_string(s.notificationsDropped) + " not allowed, " +
                                  std::to_string(s.notificationsRemoved) + " removed");
  return out;
}

std::string backendRows(const RunSummary& s) {
  std::string requests;
  for (const auto& [endpoint, n] : s.requests) {
    auto failures = s.requestFailures.find(endpoint);
    // Endpoints appear in the map's key order. A failure count is appended only when the endpoint
    // has an entry in requestFailures.
    requests += (requests.empty() ? "" : ", ") + endpoint + " " + std::to_string(n);
    if (failures != s.requestFailures.end())
      requests += " (" + std::to_string(failures->second) + " failed)";
  }
  std::string out = row("backend requests", requests.empty() ? std::string("none") : requests);
  // Shown only when a median exists. The row also dereferences roundTripMax, so a max must be
  // present whenever a median is.
  if (s.roundTripMedian)
    out += row("  round trip (real)",
               "median " + formatSpan(*s.roundTripMedian) + ", max " + formatSpan(*s.roundTripMax) +
                   "; not in the proof latency: virtual time waits for the backend");
  return out;
}

std::string outputRows(const RunSummary& s) {
  std::string out = row("SDK log errors", std::to_string(s.sdkErrors));
  if (s.logBytes) {
    const auto perProof = s.logBytesPerProof();
    out += row("SDK log", std::to_string(*s.logBytes) + " bytes" +
                              (perProof ? ", " + std::to_string(*perProof) + " per validated proof"
                                        : std::string()));
  }
  out += row("secrets in output", s.secretFindings.empty()
                                      ? std::string("none")
                                      : std::to_string(s.secretFindings.size()) + " finding(s)");
  // The memory and processor rows appear only when the application's peak is positive. Kilobytes
  // become megabytes by integer division, so 1500 KB prints as 1 MB.
  if (s.appPeakKb > 0) {
    out += row("peak memory", std::to_string(s.appPeakKb / 1024) + " MB (application process), " +
                                  std::to_string(s.simulatorPeakKb / 1024) +
                                  " MB (simulator and backend emulator)");
    char cpu[128];
    std::snprintf(cpu, sizeof cpu, "%.2f s (application), %.2f s (simulator and backend emulator)",
                  s.appCpuSeconds, s.simulatorCpuSeconds);
    out += row("processor time", cpu);
  }
  return out;
}

std::string verdict(const RunSummary& s) {
  std::string out;
  // The expectations block is written only when there are expectations.
  if (!s.expectations.empty()) {
    out += "\nExpectations\n";
    for (const auto& e : s.expectations) {
      out += std::string(e.passed ? "  pass  " : "  FAIL  ") + e.what + ": expected " + e.expected +
             ", got " + e.actual + "\n";
    }
  }
  // Counts the failed expectations. With none at all, or none failed, the result is PASS.
  int failedCount = 0;
  for (const auto& e : s.expectations)
    failedCount += e.passed ? 0 : 1;
  out += failedCount == 0 ? "\nResult: PASS\n"
                          : "\nResult: FAIL (" + std::to_string(failedCount) + " of " +
                                std::to_string(s.expectations.size()) + " expectations not met)\n";
  return out;
}

}  // namespace

std::string SummaryTable::render(const RunSummary& s) {
  return heading(s) + proofRows(s) + presenceRows(s) + storeRows(s) + backendRows(s) +
         outputRows(s) + verdict(s);
}

}  // namespace zem::simulator
