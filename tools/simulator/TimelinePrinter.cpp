/*
 * Turns recorded events and proof attempts into lines for people to read. render walks the events
 * in order and slips in each attempt by its end time, so both lists must be sorted by time. Across
 * events it keeps the last presence and scanning states, which a launch resets, and at most one
 * open ranging window. describe builds an attempt's text from outcome and signedWith. Every output
 * line goes through line(), which pads the lane to a fixed column.
 */
#include "TimelinePrinter.h"

#include <optional>
#include <set>

namespace zem::simulator {
namespace {
using Kind = TimelineEvent::Kind;

// Pads the lane to nine characters so the texts line up; a lane of nine or more still gets one
// space, so "presence" (8) gets one space and "ranging" (7) gets two.
std::string line(Micros at, std::string_view lane, std::string_view text) {
  std::string out = formatClock(at) + "  ";
  out += lane;
  out.append(lane.size() < 9 ? 9 - lane.size() : 1, ' ');
  out += text;
  out += '\n';
  return out;
}

// The set yields names sorted and without duplicates; the separator goes only between items, e.g.
// {a, b} gives "a, b".
std::string joined(const std::set<std::string>& names) {
  std::string out;
  for (const auto& n : names)
    out += (out.empty() ? "" : ", ") + n;
  return out;
}

// One ranging window, open from rangingStarted until the next start, stop or launch end: its start
// time, how many reports arrived, and every beacon name any report heard.
struct Window {
  Micros since{0};
  int reports = 0;
  std::set<std::string> heard;
};

}  // namespace

std::string TimelinePrinter::outcome(const ProofAttempt& a) {
  // An attempt without a beacon name is still described, as "a beacon".
  const std::string beacon = a.beacon.empty() ? std::string("a beacon") : a.beacon;
  switch (a.outcome) {
    case ProofAttempt::Outcome::validated:
      return beacon + " validated in " + formatSpan(a.latency());
    case ProofAttempt::Outcome::rejected:
      // A rejection the attempt counts as refused reads REFUSED instead of REJECTED; both show the
      // same latency and reason.
      return beacon + (a.refused() ? " REFUSED after " : " REJECTED after ") +
             formatSpan(a.latency()) + ": " + a.reason;
    case ProofAttempt::Outcome::failed:
      return beacon + " FAILED after " + formatSpan(a.latency()) + ": " + a.reason;
    case ProofAttempt::Outcome::cancelled:
      return beacon + " cancelled after " + formatSpan(a.latency()) + ": " + a.reason;
  }
  // Reached only when the outcome holds a value outside the four handled enumerators.
  return beacon;
}

std::string TimelinePrinter::signedWith(const ProofAttempt& a) {
  const auto& holders = a.keyHolders;
  std::string text;
  // Four cases by holder count: one names the owner, none says no scenario device holds the key,
  // two or three lists them sorted, and more gives only the count, e.g. five holders give "the key
  // 5 devices share".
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
  // inRange is optional: when it is unknown, nothing is added.
  if (a.inRange) text += *a.inRange ? ", in range" : ", OUT OF RANGE";
  text += " (";
  // Key holders are shown only once a proof was sent; before that, a non-empty signer names the
  // device the phone connected to.
  if (a.sent) {
    text += signedWith(a) + ", ";
  } else if (!a.signer.empty()) {
    text += "connected to " + a.signer + "'s device, ";
  }
  text += "radio " + formatSpan(a.radio) + ")";
  // The event ids the validation returned follow an arrow, only when there are any.
  if (!a.eventIds.empty()) text += " -> " + a.eventIds;
  return text;
}

std::string TimelinePrinter::render(const std::vector<TimelineEvent>& events,
                                    const std::vector<ProofAttempt>& attempts, Options options) {
  std::string out;
  std::size_t nextAttempt = 0;
  // The listener hears a state each time the SDK sets it; people need only the changes.
  std::string presence, scanning;
  std::optional<Window> window;
  // Prints every attempt that ended at or before upTo, in list order; nextAttempt only grows, so
  // each attempt prints once.
  auto flushAttempts = [&](Micros upTo) {
    while (nextAttempt < attempts.size() && attempts[nextAttempt].ended <= upTo) {
      out += line(attempts[nextAttempt].ended, "proof", describe(attempts[nextAttempt]));
      ++nextAttempt;
    }
  };
  // Prints the open window's summary as of `at` and drops the window; does nothing when none is
  // open, so a stop or launch end without a start prints nothing.
  auto closeWindow = [&](Micros at) {
    if (!window) return;
    std::string text = "window " + formatClock(window->since) + " to " + formatClock(at) + " (" +
                       formatSpan(at - window->since) + "): " + std::to_string(window->reports) +
                       " report(s)";
    text += window->heard.empty() ? ", heard nothing" : ", heard " + joined(window->heard);
    out += line(at, "ranging", text);
    window.reset();
  };

  for (const auto& e : events) {
    // Attempts that ended strictly before this event print first; flushing up to e.at minus one
    // keeps an attempt ending at the same microsecond after the event, e.g. an event at 5000
    // flushes attempts ending at 4999 or earlier.
    if (nextAttempt < attempts.size() && attempts[nextAttempt].ended < e.at)
      flushAttempts(e.at - Micros(1));
    switch (e.kind) {
      case Kind::launch:
        // A new launch forgets the earlier states, so the first state of each launch prints even
        // when it equals the last one shown.
        presence.clear();
        scanning.clear();
        out += line(e.at, "app",
                    e.number == 0 ? "the application starts"
                                  : "the application starts again (launch " +
                                        std::to_string(e.number + 1) + ")");
        break;
      case Kind::launchEnded:
        closeWindow(e.at);
        out += line(e.at, "app", "the application's process ends");
        break;
      case Kind::hostCall:
        out += line(e.at, "host", e.name + (e.text.empty() ? "" : " " + e.text));
        break;
      case Kind::hostResult: {
        std::string text = e.name + " -> " + e.text;
        // The expectation tag appears only when the event carried one in detail.
        if (!e.detail.empty()) text += e.ok ? "  [as expected]" : "  [EXPECTED " + e.detail + "]";
        out += line(e.at, "host", text);
        break;
      }
      case Kind::presence:
        // Only changes print, but the state is stored either way to compare against the next
        // report.
        if (e.text != presence) out += line(e.at, "presence", e.text);
        presence = e.text;
        break;
      case Kind::scanning:
        if (e.text != scanning) out += line(e.at, "scanning", e.text);
        scanning = e.text;
        break;
      case Kind::recordsChanged:
        out += line(e.at, "records",
                    "the listener received " + std::to_string(e.number) + " record(s)");
        break;
      case Kind::notificationShown:
        out += line(e.at, "notify", "shown " + e.name + ": " + e.text);
        break;
      case Kind::notificationDropped:
        out += line(e.at, "notify", "not shown " + e.name + " (notifications not allowed)");
        break;
      case Kind::notificationRemoved:
        out += line(e.at, "notify", "removed " + e.name);
        break;
      case Kind::world:
        // A beacon's dropouts come every minute or so: only on request.
        if (e.name != "dropout" || options.verbose) out += line(e.at, "world", e.text);
        break;
      case Kind::regionEntered:
        out += line(e.at, "region", "entered " + e.name);
        break;
      case Kind::regionExited:
        out += line(e.at, "region", "exited " + e.name);
        break;
      case Kind::regionInside:
        out += line(e.at, "region", "inside " + e.name + " (state)");
        break;
      case Kind::regionOutside:
        out += line(e.at, "region", "outside " + e.name + " (state)");
        break;
      case Kind::monitoringStopped:
        out += line(e.at, "region", "monitoring of " + e.name + " stopped");
        break;
      case Kind::rangingStarted:
        closeWindow(e.at);
        // A start while a window is open closes the old window first, so windows never overlap.
        window = Window{e.at, 0, {}};
        break;
      case Kind::rangingStopped:
        closeWindow(e.at);
        break;
      case Kind::rangingReport:
        // Reports that arrive outside a window are dropped without any output.
        if (window) {
          ++window->reports;
          if (!e.text.empty()) {
            // Splits on ", ": "A, B" adds A and B; after the last name, from moves past the end of
            // the text, which ends the loop.
            for (std::size_t from = 0; from < e.text.size();) {
              auto comma = e.text.find(", ", from);
              if (comma == std::string::npos) comma = e.text.size();
              window->heard.insert(e.text.substr(from, comma - from));
              from = comma + 2;
            }
          }
        }
        break;
      case Kind::scanStarted:
        if (options.verbose) out += line(e.at, "ble", "GATT scan started");
        break;
      case Kind::scanStopped:
        if (options.verbose) out += line(e.at, "ble", "GATT scan stopped");
        break;
      case Kind::connectStarted:
        if (options.verbose) out += line(e.at, "ble", "connecting to " + e.name);
        break;
      case Kind::connected:
        if (options.verbose) out += line(e.at, "ble", "connected to " + e.name);
        break;
      case Kind::disconnected:
        // A disconnect with an error text always prints, as an error; a clean one prints only in
        // verbose mode.
        if (!e.text.empty()) {
          out += line(e.at, "error", e.name + " disconnected: " + e.text);
        } else if (options.verbose) {
          out += line(e.at, "ble", "disconnected from " + e.name);
        }
        break;
      case Kind::connectFailed:
        out += line(e.at, "error",
                    "connection to " + e.name + " failed" + (e.text.empty() ? "" : ": " + e.text));
        break;
      case Kind::requestSent:
        if (options.verbose)
          out +=
              line(e.at, "backend", e.name + " request" + (e.ref.empty() ? "" : " for " + e.ref));
        break;
      case Kind::requestAnswered:
        // A 401 from any endpoint other than refresh is shown as routine token renewal; a 401 from
        // refresh falls through to the failure branch.
        if (e.number == 401 && e.name != "refresh") {
          out += line(e.at, "backend",
                      e.name +
                          " answered 401: no valid access token yet; the SDK "
                          "refreshes it and asks again");
        } else if (e.number < 200 || e.number > 299) {
          out += line(e.at, "error",
                      e.name + " request failed: " +
                          (e.number ? "HTTP " + std::to_string(e.number) : e.text));
        } else if (options.verbose) {
          out += line(e.at, "backend", e.name + " answered " + std::to_string(e.number));
        }
        break;
      case Kind::sdkError:
        out += line(e.at, "sdk-log", e.text);
        break;
      case Kind::secretFound:
        out += line(e.at, "LEAK", e.text);
        break;
      case Kind::finalRecords:
        out += line(e.at, "records",
                    std::to_string(e.number) + " record(s) stored at the end" +
                        (e.text.empty() ? "" : ": " + e.text));
        break;
    }
  }
  // Attempts that end after the last event are printed at the very end.
  flushAttempts(Micros::max());
  return out;
}

}  // namespace zem::simulator
