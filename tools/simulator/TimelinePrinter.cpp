#include "TimelinePrinter.h"

#include "HeardOutcome.h"

#include <map>
#include <optional>
#include <set>

namespace zem::simulator {
namespace {
using Kind = TimelineEvent::Kind;

std::string line(Micros at, std::string_view lane, std::string_view text) {
  std::string out = formatClock(at) + "  ";
  out += lane;
  out.append(lane.size() < 9 ? 9 - lane.size() : 1, ' ');
  out += text;
  out += '\n';
  return out;
}

std::string joined(const std::set<std::string>& names) {
  std::string out;
  for (const auto& n : names)
    out += (out.empty() ? "" : ", ") + n;
  return out;
}

// Splits "a, b, c" into its items.
std::vector<std::string> items(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t from = 0; from < text.size();) {
    auto comma = text.find(", ", from);
    if (comma == std::string::npos) comma = text.size();
    out.push_back(text.substr(from, comma - from));
    from = comma + 2;
  }
  return out;
}

// Orders the proximities a listener reports, nearest first.
int nearness(std::string_view proximity) {
  constexpr std::string_view kOrder[] = {"immediate", "near", "far"};
  for (int i = 0; i < 3; ++i) {
    if (kOrder[i] == proximity) return i;
  }
  return 3;
}

struct Window {
  Micros since{0};
  int reports = 0;
  std::set<std::string> heard;
  // The nearest proximity the host's listener heard for each beacon, by name.
  std::map<std::string, std::string> nearest;

  void takeListenerReport(const std::string& text) {
    for (const auto& item : items(text)) {
      const auto space = item.rfind(' ');
      if (space == std::string::npos) continue;
      const std::string beacon = item.substr(0, space), proximity = item.substr(space + 1);
      auto [it, added] = nearest.emplace(beacon, proximity);
      if (!added && nearness(proximity) < nearness(it->second)) it->second = proximity;
    }
  }

  // "heard A (immediate), B": each beacon heard, with the nearest proximity the listener heard.
  std::string heardText() const {
    if (heard.empty()) return "heard nothing";
    std::string out = "heard ";
    for (const auto& name : heard) {
      if (&name != &*heard.begin()) out += ", ";
      out += name;
      if (auto it = nearest.find(name); it != nearest.end()) out += " (" + it->second + ")";
    }
    return out;
  }
};

// One rendering of a timeline: the text so far and what the lines depend on.
class Rendering {
 public:
  Rendering(const std::vector<ProofAttempt>& attempts, TimelinePrinter::Options options)
      : attempts_(attempts), options_(options) {}

  void take(const TimelineEvent& e);
  std::string finish() {
    flushAttempts(Micros::max());
    return std::move(out_);
  }

 private:
  void add(Micros at, std::string_view lane, std::string_view text) {
    out_ += line(at, lane, text);
  }
  void flushAttempts(Micros upTo);
  void closeWindow(Micros at);
  void app(const TimelineEvent& e);
  void host(const TimelineEvent& e);
  void state(const TimelineEvent& e, std::string& last, std::string_view lane);
  void notification(const TimelineEvent& e);
  void region(const TimelineEvent& e);
  void ranging(const TimelineEvent& e);
  void ble(const TimelineEvent& e);
  void backend(const TimelineEvent& e);
  void outcome(const TimelineEvent& e);
  void other(const TimelineEvent& e);

  const std::vector<ProofAttempt>& attempts_;
  TimelinePrinter::Options options_;
  std::string out_;
  std::size_t nextAttempt_ = 0;
  // The listener hears a state each time the SDK sets it; people need only the changes.
  std::string presence_, scanning_;
  std::optional<Window> window_;
};

void Rendering::flushAttempts(Micros upTo) {
  while (nextAttempt_ < attempts_.size() && attempts_[nextAttempt_].ended <= upTo) {
    add(attempts_[nextAttempt_].ended, "proof", TimelinePrinter::describe(attempts_[nextAttempt_]));
    ++nextAttempt_;
  }
}

void Rendering::closeWindow(Micros at) {
  if (!window_) return;
  add(at, "ranging",
      "window " + formatClock(window_->since) + " to " + formatClock(at) + " (" +
          formatSpan(at - window_->since) + "): " + std::to_string(window_->reports) +
          " report(s), " + window_->heardText());
  window_.reset();
}

void Rendering::take(const TimelineEvent& e) {
  if (nextAttempt_ < attempts_.size() && attempts_[nextAttempt_].ended < e.at)
    flushAttempts(e.at - Micros(1));
  switch (e.kind) {
    case Kind::launch:
    case Kind::launchEnded:
      return app(e);
    case Kind::hostCall:
    case Kind::hostResult:
      return host(e);
    case Kind::presence:
      return state(e, presence_, "presence");
    case Kind::scanning:
      return state(e, scanning_, "scanning");
    case Kind::notificationShown:
    case Kind::notificationDropped:
    case Kind::notificationRemoved:
      return notification(e);
    case Kind::regionEntered:
    case Kind::regionExited:
    case Kind::regionInside:
    case Kind::regionOutside:
    case Kind::monitoringStopped:
    case Kind::listenerRegion:
      return region(e);
    case Kind::rangingStarted:
    case Kind::rangingStopped:
    case Kind::rangingReport:
    case Kind::beaconsRanged:
      return ranging(e);
    case Kind::scanStarted:
    case Kind::scanStopped:
    case Kind::connectStarted:
    case Kind::connected:
    case Kind::disconnected:
    case Kind::connectFailed:
      return ble(e);
    case Kind::requestSent:
    case Kind::requestAnswered:
      return backend(e);
    case Kind::proofOutcome:
      return outcome(e);
    default:
      return other(e);
  }
}

void Rendering::app(const TimelineEvent& e) {
  if (e.kind == Kind::launchEnded) {
    closeWindow(e.at);
    return add(e.at, "app", "the application's process ends");
  }
  presence_.clear();
  scanning_.clear();
  add(e.at, "app",
      e.number == 0 ? "the application starts"
                    : "the application starts again (launch " + std::to_string(e.number + 1) + ")");
}

void Rendering::host(const TimelineEvent& e) {
  if (e.kind == Kind::hostCall)
    return add(e.at, "host", e.name + (e.text.empty() ? "" : " " + e.text));
  std::string text = e.name + " -> " + e.text;
  if (!e.detail.empty()) text += e.ok ? "  [as expected]" : "  [EXPECTED " + e.detail + "]";
  add(e.at, "host", text);
}

void Rendering::state(const TimelineEvent& e, std::string& last, std::string_view lane) {
  if (e.text != last) add(e.at, lane, e.text);
  last = e.text;
}

void Rendering::notification(const TimelineEvent& e) {
  if (e.kind == Kind::notificationShown)
    return add(e.at, "notify", "shown " + e.name + ": " + e.text);
  if (e.kind == Kind::notificationDropped)
    return add(e.at, "notify", "not shown " + e.name + " (notifications not allowed)");
  add(e.at, "notify", "removed " + e.name);
}

void Rendering::region(const TimelineEvent& e) {
  switch (e.kind) {
    case Kind::regionEntered:
      return add(e.at, "region", "entered " + e.name);
    case Kind::regionExited:
      return add(e.at, "region", "exited " + e.name);
    case Kind::regionInside:
      return add(e.at, "region", "inside " + e.name + " (state)");
    case Kind::regionOutside:
      return add(e.at, "region", "outside " + e.name + " (state)");
    case Kind::monitoringStopped:
      return add(e.at, "region", "monitoring of " + e.name + " stopped");
    default:
      return add(e.at, "listener", "region " + e.name);
  }
}

void Rendering::ranging(const TimelineEvent& e) {
  switch (e.kind) {
    case Kind::rangingStarted:
      closeWindow(e.at);
      window_ = Window{e.at, 0, {}, {}};
      return;
    case Kind::rangingStopped:
      return closeWindow(e.at);
    case Kind::rangingReport:
      if (!window_) return;
      ++window_->reports;
      for (auto& name : items(e.text))
        window_->heard.insert(std::move(name));
      return;
    default:
      if (window_) window_->takeListenerReport(e.text);
      return;
  }
}

void Rendering::ble(const TimelineEvent& e) {
  switch (e.kind) {
    case Kind::disconnected:
      if (!e.text.empty()) return add(e.at, "error", e.name + " disconnected: " + e.text);
      if (options_.verbose) add(e.at, "ble", "disconnected from " + e.name);
      return;
    case Kind::connectFailed:
      return add(e.at, "error",
                 "connection to " + e.name + " failed" + (e.text.empty() ? "" : ": " + e.text));
    default:
      break;
  }
  if (!options_.verbose) return;
  if (e.kind == Kind::scanStarted) return add(e.at, "ble", "GATT scan started");
  if (e.kind == Kind::scanStopped) return add(e.at, "ble", "GATT scan stopped");
  if (e.kind == Kind::connectStarted) return add(e.at, "ble", "connecting to " + e.name);
  add(e.at, "ble", "connected to " + e.name);
}

void Rendering::backend(const TimelineEvent& e) {
  if (e.kind == Kind::requestSent) {
    if (options_.verbose)
      add(e.at, "backend", e.name + " request" + (e.ref.empty() ? "" : " for " + e.ref));
  } else if (e.number == 401 && e.name != "refresh") {
    add(e.at, "backend",
        e.name + " answered 401: no valid access token yet; the SDK refreshes it and asks again");
  } else if (e.number < 200 || e.number > 299) {
    add(e.at, "error",
        e.name + " request failed: " + (e.number ? "HTTP " + std::to_string(e.number) : e.text));
  } else if (options_.verbose) {
    add(e.at, "backend", e.name + " answered " + std::to_string(e.number));
  }
}

void Rendering::outcome(const TimelineEvent& e) {
  add(e.at, "outcome", HeardOutcome::of(e).describe());
}

void Rendering::other(const TimelineEvent& e) {
  switch (e.kind) {
    case Kind::recordsChanged:
      return add(e.at, "records",
                 "the listener received " + std::to_string(e.number) + " record(s)");
    case Kind::world:
      // A beacon's dropouts come every minute or so: only on request.
      if (e.name != "dropout" || options_.verbose) add(e.at, "world", e.text);
      return;
    case Kind::sdkError:
      return add(e.at, "sdk-log", e.text);
    case Kind::secretFound:
      return add(e.at, "LEAK", e.text);
    case Kind::finalRecords:
      return add(e.at, "records",
                 std::to_string(e.number) + " record(s) stored at the end" +
                     (e.text.empty() ? "" : ": " + e.text));
    default:
      return;
  }
}

}  // namespace

std::string TimelinePrinter::outcome(const ProofAttempt& a) {
  const std::string beacon = a.beacon.empty() ? std::string("a beacon") : a.beacon;
  switch (a.outcome) {
    case ProofAttempt::Outcome::validated:
      return beacon + " validated in " + formatSpan(a.latency());
    case ProofAttempt::Outcome::rejected:
      return beacon + (a.refused() ? " REFUSED after " : " REJECTED after ") +
             formatSpan(a.latency()) + ": " + a.reason;
    case ProofAttempt::Outcome::failed:
      return beacon + " FAILED after " + formatSpan(a.latency()) + ": " + a.reason;
    case ProofAttempt::Outcome::cancelled:
      return beacon + " cancelled after " + formatSpan(a.latency()) + ": " + a.reason;
  }
  return beacon;
}

std::string TimelinePrinter::signedWith(const ProofAttempt& a) {
  const auto& holders = a.keyHolders;
  std::string text;
  if (holders.size() == 1) {
    text = "signed with " + holders[0] + "'s key";
  } else if (holders.empty()) {
    text = "signed with a key no device of the scenario holds";
  } else if (holders.size() <= 3) {
    text = "signed with the key that " +
           joined(std::set<std::string>(holders.begin(), holders.end())) + " share";
  } else {
    text = "signed with the key " + std::to_string(holders.size()) + " devices share";
  }
  if (!a.signer.empty()) text += ", by " + a.signer + "'s device";
  return text;
}

std::string TimelinePrinter::describe(const ProofAttempt& a) {
  std::string text = outcome(a);
  if (a.inRange) text += *a.inRange ? ", in range" : ", OUT OF RANGE";
  text += " (";
  if (a.sent) {
    text += signedWith(a) + ", ";
  } else if (!a.signer.empty()) {
    text += "connected to " + a.signer + "'s device, ";
  }
  text += "radio " + formatSpan(a.radio) + ")";
  if (!a.eventIds.empty()) text += " -> " + a.eventIds;
  return text;
}

std::string TimelinePrinter::render(const std::vector<TimelineEvent>& events,
                                    const std::vector<ProofAttempt>& attempts, Options options) {
  Rendering rendering(attempts, options);
  for (const auto& e : events)
    rendering.take(e);
  return rendering.finish();
}

}  // namespace zem::simulator
