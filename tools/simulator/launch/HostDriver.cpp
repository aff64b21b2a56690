/*
 * Plays the host application against the SDK's shared controller. launch builds and configures the
 * controller, and call maps each scenario host action to one controller method. Each call goes on
 * the timeline as a hostCall followed by a hostResult. For asynchronous methods, the hostResult is
 * written from the completion, so it appears when the SDK answers. describe and meets turn a
 * connection state into text and check it against the event's expectation.
 */
#include "launch/HostDriver.h"

#include "ExpectationCheck.h"
#include "zem/ZemController.h"

namespace zem::simulator {
namespace {
using Kind = TimelineEvent::Kind;

// Calls after launch reach the controller through shared(); launch itself gets it from the
// builder.
ZemController& controller() {
  return ZemController::shared();
}
}  // namespace

// One listener is made per driver and registered again at each launch; it writes to the same
// recorder.
HostDriver::HostDriver(const Scenario& scenario, EventRecorder& recorder, const BeaconNames& names,
                       std::string backendOrigin, std::string caFile)
    : scenario_(scenario),
      recorder_(recorder),
      origin_(std::move(backendOrigin)),
      caFile_(std::move(caFile)),
      listener_(std::make_shared<HostListener>(recorder, names)) {}

void HostDriver::applyOptions(const HostOptions& o) {
  auto& c = controller();
  // Only the options the scenario sets are applied; absent ones keep the controller's current
  // values.
  if (o.debugMode) c.setDebugMode(*o.debugMode);
  if (o.bootAutoScan) c.setBootAutoScan(*o.bootAutoScan);
  // The notification texts go in one call, made when any of the four is set; the unset ones are
  // passed as they are.
  if (o.scanningTitle || o.scanningMessage || o.proximityTitle || o.proximityMessage)
    c.initNotificationData(o.scanningTitle, o.scanningMessage, o.proximityTitle,
                           o.proximityMessage);
  // The loader let only a cycle within the bounds through: a refusal here is the SDK's fault.
  if (o.rangingCycle && !c.setRangingCycle(*o.rangingCycle))
    recorder_.record(Kind::sdkError, {}, "setRangingCycle refused the scenario's ranging cycle");
}

void HostDriver::launch(bool bootstrap) {
  auto& c = ZemController::Builder().build(scenario_.host.identifier);
  c.setStateListener(listener_);
  applyOptions(scenario_.host.options);
  c.setBackendOrigin(origin_);
  c.setTrustedCaFile(caFile_);
  recorder_.record(
      Kind::hostCall, "build",
      "(\"" + scenario_.host.identifier + "\"), listener, options, backend " + origin_);
  if (bootstrap) {
    recorder_.record(Kind::hostCall, "bootstrapOnLaunch");
    c.bootstrapOnLaunch(std::nullopt);
  }
}

// Every hostResult carries the event's path in ref; an empty expectation means none was set, and
// callers then pass met as true.
void HostDriver::result(const ScenarioEvent& event, std::string text, std::string expectation,
                        bool met) {
  TimelineEvent e;
  e.kind = Kind::hostResult;
  e.name = event.name;
  e.text = std::move(text);
  e.detail = std::move(expectation);
  e.ok = met;
  e.ref = event.path;
  recorder_.record(std::move(e));
}

std::string HostDriver::describe(const ZemConnectionState& state) {
  // Success and missing permission are checked first; anything else is taken as the error
  // alternative.
  if (const auto* s = std::get_if<ZemConnectionStateSuccess>(&state))
    return "success(" + (s->state ? std::string(toString(*s->state)) : std::string("no state")) +
           ")";
  if (const auto* m = std::get_if<ZemConnectionStateMissingPermission>(&state))
    return "missingPermission(" + m->permission + ")";
  const auto& e = std::get<ZemConnectionStateError>(state);
  std::string text = "error(";
  // Message first, then the exception's what(), then "no message"; an exception not derived from
  // std::exception reads "an exception".
  if (e.message) {
    text += "\"" + *e.message + "\"";
  } else if (e.exception) {
    try {
      std::rethrow_exception(e.exception);
    } catch (const std::exception& x) {
      text += x.what();
    } catch (...) {
      text += "an exception";
    }
  } else {
    text += "no message";
  }
  if (e.state) text += ", " + std::string(toString(*e.state));
  return text + ")";
}

std::string HostDriver::describe(const StartExpectation& x) {
  std::string text = x.kind == StartExpectation::Kind::success ? "success"
                     : x.kind == StartExpectation::Kind::error ? "error"
                                                               : "missingPermission";
  return x.detail ? text + ":" + *x.detail : text;
}

// A detail narrows the match: missingPermission must name that permission, and error must carry
// exactly that message, so an error without a message fails a detailed expectation.
bool HostDriver::meets(const StartExpectation& x, const ZemConnectionState& state) {
  switch (x.kind) {
    case StartExpectation::Kind::success:
      return std::holds_alternative<ZemConnectionStateSuccess>(state);
    case StartExpectation::Kind::missingPermission: {
      const auto* m = std::get_if<ZemConnectionStateMissingPermission>(&state);
      return m && (!x.detail || m->permission == *x.detail);
    }
    case StartExpectation::Kind::error: {
      const auto* e = std::get_if<ZemConnectionStateError>(&state);
      return e && (!x.detail || (e->message && *e->message == *x.detail));
    }
  }
  return false;
}

void HostDriver::call(const ScenarioEvent& event) {
  auto& c = controller();
  const auto& action = event.action;
  if (const auto* a = std::get_if<InitSession>(&action)) {
    const auto& user = scenario_.users[a->user];
    recorder_.record(Kind::hostCall, event.name, "as " + user.name);
    const bool ok = c.initSession(user.apiKey, user.refreshToken);
    // An unset expectation shows as empty and always counts as met; otherwise the boolean must
    // match.
    result(event, ok ? "true" : "false", a->expect ? (*a->expect ? "true" : "false") : "",
           !a->expect || *a->expect == ok);
  } else if (const auto* a = std::get_if<StartPresence>(&action)) {
    recorder_.record(Kind::hostCall, event.name);
    auto expect = a->expect;
    (void)c.startPresence([this, event, expect](ZemConnectionState state) {
      result(event, describe(state), expect ? describe(*expect) : "",
             !expect || meets(*expect, state));
    });
  } else if (std::holds_alternative<StopPresence>(action)) {
    recorder_.record(Kind::hostCall, event.name);
    (void)c.stopPresence([this, event] { result(event, "done", "", true); });
  } else if (std::holds_alternative<Logout>(action)) {
    recorder_.record(Kind::hostCall, event.name);
    (void)c.logout([this, event] { result(event, "done", "", true); });
  } else if (const auto* a = std::get_if<SetOptions>(&action)) {
    recorder_.record(Kind::hostCall, event.name);
    applyOptions(a->options);
  } else if (const auto* a = std::get_if<GetValidationRecords>(&action)) {
    recorder_.record(Kind::hostCall, event.name);
    auto expect = a->expect;
    (void)c.getValidationRecords([this, event, expect](std::vector<PresenceProofResponseDto> r) {
      const auto n = static_cast<std::int64_t>(r.size());
      result(event, std::to_string(n) + " record(s)",
             expect ? ExpectationCheck::describe(*expect) + " record(s)" : "",
             !expect || expect->contains(n));
    });
  } else if (const auto* a = std::get_if<DeleteRecords>(&action)) {
    // Recorded under the controller method's name, not the event's name.
    recorder_.record(Kind::hostCall, "deleteFromDatabase");
    const bool ok = c.deleteFromDatabase();
    result(event, ok ? "true" : "false", a->expect ? (*a->expect ? "true" : "false") : "",
           !a->expect || *a->expect == ok);
  } else if (const auto* a = std::get_if<GetMissingPermission>(&action)) {
    recorder_.record(Kind::hostCall, event.name);
    auto expect = a->expect;
    (void)c.getMissingPermission([this, event, expect](std::optional<std::string> missing) {
      // No missing permission reads "none", and an expected empty string also means "none", so the
      // two compare equal.
      const std::string got = missing.value_or("none");
      const std::string want = expect ? (expect->empty() ? "none" : *expect) : "";
      result(event, got, want, !expect || want == got);
    });
  }
}

// done is shared so the caller can poll it after this returns; it becomes true only once the
// completion has run.
void HostDriver::readFinalRecords(std::shared_ptr<bool> done) {
  (void)controller().getValidationRecords(
      [this, done](std::vector<PresenceProofResponseDto> records) {
        std::string ids;
        for (const auto& r : records)
          ids += (ids.empty() ? "" : ",") + r.id();
        recorder_.record(Kind::finalRecords, {}, ids, static_cast<std::int64_t>(records.size()));
        *done = true;
      });
}

}  // namespace zem::simulator
