/*
 * Builds ProofAttempt records from the ordered timeline. An attempt opens when a GATT scan starts,
 * or when a proof is sent while none is open, and at most one is open at a time. While it is open,
 * feed() adds scan and connection time to `radio`, records the "validate" request and answer, and
 * remembers the latest error. close() stamps the outcome and moves the attempt into attempts_. A
 * new scan, a host stop, the end of a launch or finish() ends any attempt still open, and the
 * resolver names the beacon from SDK "Skipping beacon" lines.
 */
#include "ProofAssembler.h"

namespace zem::simulator {
namespace {
using Kind = TimelineEvent::Kind;
// Together with kDueTo, splits SDK lines of the form "Skipping beacon <key> due to error:
// <reason>".
constexpr std::string_view kSkipLine = "Skipping beacon ";
constexpr std::string_view kDueTo = " due to error: ";
}  // namespace

std::string_view ProofAttempt::outcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::validated:
      return "validated";
    case Outcome::rejected:
      return "rejected";
    case Outcome::failed:
      return "failed";
    case Outcome::cancelled:
      return "cancelled";
  }
  // Reached only for a value outside the enum.
  return "failed";
}

ProofAssembler::ProofAssembler(BeaconResolver resolver) : resolver_(std::move(resolver)) {}

// Returns the open attempt, creating it if needed; `started` is stamped only on creation, so a
// proof sent during a scan keeps the scan's start.
ProofAssembler::Open& ProofAssembler::openAt(Micros at) {
  if (!open_) {
    open_.emplace();
    open_->attempt.started = at;
  }
  return *open_;
}

// Adds the time of a scan or connection still running at `at`, so an attempt closed mid-exchange
// still counts it.
void ProofAssembler::settleRadio(Micros at) {
  if (!open_) return;
  if (open_->scanSince) {
    open_->attempt.radio += at - *open_->scanSince;
    open_->scanSince.reset();
  }
  if (open_->connectionSince) {
    open_->attempt.radio += at - *open_->connectionSince;
    open_->connectionSince.reset();
  }
}

// Does nothing without an open attempt, so stops, launch ends and finish() can call it whatever
// the state.
void ProofAssembler::close(Micros at, ProofAttempt::Outcome outcome, std::string reason) {
  if (!open_) return;
  settleRadio(at);
  open_->attempt.ended = at;
  open_->attempt.outcome = outcome;
  open_->attempt.reason = std::move(reason);
  attempts_.push_back(std::move(open_->attempt));
  open_.reset();
}

void ProofAssembler::proofSent(const TimelineEvent& e) {
  auto& attempt = openAt(e.at).attempt;
  attempt.beacon = e.ref;
  attempt.publicKey = e.text;
  attempt.sent = e.at;
}

void ProofAssembler::proofAnswered(const TimelineEvent& e) {
  if (!open_) return;
  open_->attempt.status = static_cast<int>(e.number);
  // Any 2xx answer validates the attempt, and the event's text holds the returned event ids.
  if (e.number >= 200 && e.number <= 299) {
    open_->attempt.eventIds = e.text;
    close(e.at, ProofAttempt::Outcome::validated, "");
  } else if (e.number == 401) {
    // The SDK refreshes its access token and sends the proof again.
    open_->lastError = "validate request: HTTP 401";
  } else if (e.number != 0) {
    // Any other non-zero status ends the attempt as rejected, with the status as its reason.
    close(e.at, ProofAttempt::Outcome::rejected, "HTTP " + std::to_string(e.number));
  } else {
    // A status of 0 means no HTTP answer; the event's text carries the failure.
    close(e.at, ProofAttempt::Outcome::failed, e.text);
  }
}

void ProofAssembler::feed(const TimelineEvent& e) {
  switch (e.kind) {
    case Kind::scanStarted: {
      if (open_) {
        // A new exchange began: the previous one ended without an answer.
        const std::string reason =
            open_->lastError.empty() ? "ended without a validation" : open_->lastError;
        close(e.at, ProofAttempt::Outcome::failed, reason);
      }
      // The new attempt starts at this scan; for example, a scan at 10 s followed by a validation
      // at 12 s gives a latency of 2 s.
      openAt(e.at).scanSince = e.at;
      break;
    }
    case Kind::scanStopped:
      if (open_ && open_->scanSince) {
        open_->attempt.radio += e.at - *open_->scanSince;
        open_->scanSince.reset();
      }
      break;
    case Kind::connectStarted:
      // Only the first connection of an attempt is timed and names the signer; later connects are
      // ignored until it ends.
      if (open_ && !open_->connectionSince) {
        open_->connectionSince = e.at;
        open_->attempt.signer = e.name;
      }
      break;
    case Kind::disconnected:
    case Kind::connectFailed:
      if (open_ && open_->connectionSince) {
        open_->attempt.radio += e.at - *open_->connectionSince;
        open_->connectionSince.reset();
      }
      // Only the latest non-empty error is kept; it becomes the reason if the attempt later ends
      // unanswered.
      if (open_ && !e.text.empty())
        open_->lastError =
            (e.kind == Kind::connectFailed ? "connection failed: " : "disconnected: ") + e.text;
      break;
    case Kind::requestSent:
      if (e.name == "validate") proofSent(e);
      break;
    case Kind::requestAnswered:
      if (e.name == "validate") {
        proofAnswered(e);
      } else if (open_ && (e.number < 200 || e.number > 299)) {
        open_->lastError =
            e.name + " request: " + (e.number ? "HTTP " + std::to_string(e.number) : e.text);
      }
      break;
    case Kind::sdkError: {
      if (!open_) {
        // The skip line of an exchange a stop already ended still names its beacon.
        if (!attempts_.empty() && attempts_.back().outcome == ProofAttempt::Outcome::cancelled &&
            attempts_.back().beacon.empty() && resolver_ &&
            e.text.find(kSkipLine) != std::string::npos) {
          // With no kDueTo in the text, find() returns npos and substr() takes the rest of the
          // line as the key.
          const auto from = e.text.find(kSkipLine) + kSkipLine.size();
          attempts_.back().beacon =
              resolver_(e.text.substr(from, e.text.find(kDueTo, from) - from));
        }
        break;
      }
      const auto skip = e.text.find(kSkipLine);
      if (skip == std::string::npos) {
        open_->lastError = e.text;
        break;
      }
      // The key runs from the end of kSkipLine to kDueTo: "Skipping beacon K due to error: R"
      // gives key "K" and reason "R".
      const auto due = e.text.find(kDueTo, skip);
      const std::string key = e.text.substr(
          skip + kSkipLine.size(),
          due == std::string::npos ? std::string::npos : due - skip - kSkipLine.size());
      // A beacon named by a sent proof takes precedence over the one named in the skip line.
      if (open_->attempt.beacon.empty() && resolver_) open_->attempt.beacon = resolver_(key);
      const std::string reason =
          due == std::string::npos ? e.text : e.text.substr(due + kDueTo.size());
      // Matching "ancel" catches both "cancel" and "Cancel".
      const bool cancelled = reason.find("ancel") != std::string::npos;
      close(e.at, cancelled ? ProofAttempt::Outcome::cancelled : ProofAttempt::Outcome::failed,
            reason);
      break;
    }
    case Kind::hostCall:
      // A stop or a logout by the host ends the open exchange as cancelled.
      if (e.name == "stopPresence" || e.name == "logout")
        close(e.at, ProofAttempt::Outcome::cancelled, "stopped by " + e.name);
      break;
    case Kind::launchEnded:
      close(e.at, ProofAttempt::Outcome::cancelled, "the application ended");
      break;
    default:
      break;
  }
}

void ProofAssembler::finish(Micros end) {
  close(end, ProofAttempt::Outcome::cancelled, "the run ended");
}

}  // namespace zem::simulator
