/*
 * Draws the SVG timeline by stacking lanes from top to bottom on a Canvas. The Canvas accumulates
 * element text in body_ and moves a vertical cursor y_ downward. Each lane call must precede the
 * bars, ticks or markers meant for it, because those draw into the most recent lane's top and
 * height. Times map linearly onto kWidth pixels to the right of kLeft, clamped to the plot. finish
 * wraps the body in an svg element sized from the final cursor, and labels, titles and the heading
 * pass through escape.
 */
#include "SvgTimeline.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "RangeModel.h"
#include "TimelinePrinter.h"

namespace zem::simulator {
namespace {
using Kind = TimelineEvent::Kind;

// Lane labels are right-aligned at kLeft - 8, inside this margin.
constexpr double kLeft = 170;    // the lanes' labels
constexpr double kWidth = 1200;  // the plot
constexpr double kLane = 18;
constexpr double kGap = 6;

// std::less<> allows find with a plain string literal or std::string_view. States missing from
// this map fall back to grey in render.
const std::map<std::string, std::string, std::less<>> kStateColours = {
    {"unknown", "#dddddd"},
    {"scanningNotStarted", "#a0a0a0"},
    {"scanningInProgress", "#4e79a7"},
    {"insideBeaconRange", "#59a14f"},
    {"validationInProgress", "#f28e2b"},
    {"permissionError", "#e15759"},
    {"networkError", "#b07aa1"},
};

std::string number(double v) {
  char buffer[32];
  // One decimal is enough for SVG coordinates.
  std::snprintf(buffer, sizeof buffer, "%.1f", v);
  return buffer;
}

class Canvas {
 public:
  explicit Canvas(Micros duration) : duration_(duration) {}

  double x(Micros t) const {
    // The fraction of the run, clamped to [0, 1], so times past the end draw at the right edge.
    // With a 60 s run, t = 15 s gives 170 + 0.25 * 1200 = 470.
    const double f = static_cast<double>(t.count()) / static_cast<double>(duration_.count());
    return kLeft + std::clamp(f, 0.0, 1.0) * kWidth;
  }

  void lane(const std::string& label, double height = kLane) {
    // Leaves a gap above each lane and puts the label's baseline at 70 % of the lane's height.
    // top_ and height_ are kept so later bars, ticks and markers land in this lane.
    y_ += kGap;
    body_ += "<text x=\"" + number(kLeft - 8) + "\" y=\"" + number(y_ + height * 0.7) +
             "\" class=\"label\">" + SvgTimeline::escape(label) + "</text>\n";
    body_ += "<rect x=\"" + number(kLeft) + "\" y=\"" + number(y_) + "\" width=\"" +
             number(kWidth) + "\" height=\"" + number(height) + "\" class=\"lane\"/>\n";
    top_ = y_;
    height_ = height;
    y_ += height;
  }

  // A bar over [begin, end) in the current lane; at least one pixel wide.
  void bar(Micros begin, Micros end, const std::string& colour, const std::string& title) {
    // The width is at least one pixel, so an interval of zero or near-zero length stays visible.
    const double x0 = x(begin), w = std::max(1.0, x(end) - x0);
    body_ += "<rect x=\"" + number(x0) + "\" y=\"" + number(top_ + 2) + "\" width=\"" + number(w) +
             "\" height=\"" + number(height_ - 4) + "\" fill=\"" + colour + "\"><title>" +
             SvgTimeline::escape(title) + "</title></rect>\n";
  }

  // The intervals of `set`, merged where they touch at the picture's resolution.
  void bars(const IntervalSet& set, const std::string& colour, const std::string& what) {
    std::optional<std::pair<Micros, Micros>> run;
    // One pixel's worth of ticks, at least 1. For a run of 3,600,000,000 ticks, a pixel is
    // 3,000,000 ticks.
    const Micros pixel(
        std::max<std::int64_t>(1, duration_.count() / static_cast<std::int64_t>(kWidth)));
    auto flush = [&] {
      if (run)
        bar(run->first, run->second, colour,
            what + " " + formatClock(run->first) + " to " + formatClock(run->second));
    };
    for (const auto& [b, e] : set.intervals()) {
      // An interval that starts less than a pixel after the current run's end extends that run to
      // the interval's end instead of drawing a separate bar.
      if (run && b - run->second < pixel) {
        run->second = e;
        continue;
      }
      flush();
      run = std::make_pair(b, e);
    }
    // Draws the last pending run, if any.
    flush();
  }

  void tick(Micros at, const std::string& colour, const std::string& title) {
    const double px = x(at);
    body_ += "<line x1=\"" + number(px) + "\" x2=\"" + number(px) + "\" y1=\"" + number(top_ + 1) +
             "\" y2=\"" + number(top_ + height_ - 1) + "\" stroke=\"" + colour +
             "\" stroke-width=\"1.5\"><title>" + SvgTimeline::escape(title) + "</title></line>\n";
  }

  void marker(Micros at, const std::string& colour, const std::string& title) {
    const double px = x(at), cy = top_ + height_ / 2;
    body_ += "<circle cx=\"" + number(px) + "\" cy=\"" + number(cy) + "\" r=\"3.5\" fill=\"" +
             colour + "\"><title>" + SvgTimeline::escape(title) + "</title></circle>\n";
  }

  void axis() {
    y_ += kGap;
    static constexpr std::int64_t kSteps[] = {1,   5,    10,   30,   60,    300,
                                              600, 1800, 3600, 7200, 10800, 21600};
    // The largest step, 21600 s, is kept when every step would give more than 12 intervals.
    std::int64_t step = kSteps[std::size(kSteps) - 1];
    for (auto s : kSteps) {
      // Picks the smallest step giving at most 12 intervals. For a 600 s run, 30 s gives 20
      // intervals, while 60 s gives 10, so the step is 60 s.
      if (duration_ / std::chrono::seconds(s) <= 12) {
        step = s;
        break;
      }
    }
    // Includes a line at the very end when the duration is a whole number of steps.
    for (Micros t{0}; t <= duration_; t += std::chrono::seconds(step)) {
      const double px = x(t);
      // Each grid line runs from y = 30 down to the current cursor, spanning the lanes drawn so
      // far.
      body_ += "<line x1=\"" + number(px) + "\" x2=\"" + number(px) + "\" y1=\"30\" y2=\"" +
               number(y_) + "\" class=\"grid\"/>\n";
      // Keeps 8 characters of formatClock's text for steps under a minute and 5 characters
      // otherwise.
      std::string label = formatClock(t).substr(0, step < 60 ? 8 : 5);
      body_ += "<text x=\"" + number(px) + "\" y=\"" + number(y_ + 14) + "\" class=\"tick\">" +
               label + "</text>\n";
    }
    y_ += 24;
  }

  void legend(const std::vector<std::pair<std::string, std::string>>& entries) {
    double px = kLeft;
    y_ += 8;
    for (const auto& [name, colour] : entries) {
      body_ += "<rect x=\"" + number(px) + "\" y=\"" + number(y_) +
               "\" width=\"12\" height=\"12\" fill=\"" + colour + "\"/>\n<text x=\"" +
               number(px + 16) + "\" y=\"" + number(y_ + 10) + "\" class=\"legend\">" +
               SvgTimeline::escape(name) + "</text>\n";
      // The next entry's position is estimated at 7 px per character plus 26 px for the swatch and
      // spacing, with no text measurement.
      px += 26 + 7.0 * static_cast<double>(name.size());
    }
    y_ += 20;
  }

  std::string finish(const std::string& heading) const {
    std::string out =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(kLeft + kWidth + 20) +
        "\" height=\"" + number(y_ + 10) +
        "\" font-family=\"sans-serif\">\n<style>.label{font-size:12px;text-anchor:end}"
        ".tick{font-size:11px;text-anchor:middle;fill:#555}.legend{font-size:11px}"
        ".lane{fill:#f6f6f6}.grid{stroke:#ddd;stroke-width:1}"
        ".heading{font-size:15px;font-weight:bold}</style>\n";
    // The white background comes first so that everything after it draws on top.
    out += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    out +=
        "<text x=\"10\" y=\"20\" class=\"heading\">" + SvgTimeline::escape(heading) + "</text>\n";
    return out + body_ + "</svg>\n";
  }

  double y() const { return y_; }

 private:
  Micros duration_;
  double y_ = 30;
  double top_ = 30;
  double height_ = kLane;
  std::string body_;
};

}  // namespace

std::string SvgTimeline::escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string SvgTimeline::render(const Scenario& scenario, const std::vector<TimelineEvent>& events,
                                const RunSummary& summary) {
  Canvas c(scenario.duration);

  // Holds one interval set per beacon, indexed by the beacon's position in scenario.beacons.
  const auto inRange = RangeModel::schedule(scenario);
  // Beacon lanes shrink from 14 to 8 pixels when there are more than 12 beacons.
  const double beaconLane = scenario.beacons.size() > 12 ? 8 : 14;
  for (std::size_t b = 0; b < scenario.beacons.size(); ++b) {
    c.lane("in range: " + scenario.beacons[b].name, beaconLane);
    c.bars(inRange[b], "#9c755f", "in range of " + scenario.beacons[b].name);
  }

  c.lane("region (as reported)");
  c.bars(summary.inside, "#59a14f", "inside the region");

  c.lane("presence state");
  // The open presence state: its start time and name. Each presence event closes the previous
  // state and opens a new one. The end of a launch closes the state without opening another,
  // leaving a gap until the next presence event. The run's end closes whatever is still open.
  std::optional<std::pair<Micros, std::string>> state;
  auto closeState = [&](Micros at) {
    if (!state) return;
    auto colour = kStateColours.find(state->second);
    c.bar(state->first, at, colour == kStateColours.end() ? "#dddddd" : colour->second,
          state->second + " from " + formatClock(state->first));
    state.reset();
  };
  for (const auto& e : events) {
    if (e.kind == Kind::presence) {
      closeState(e.at);
      state = std::make_pair(e.at, e.text);
    } else if (e.kind == Kind::launchEnded) {
      closeState(e.at);
    }
  }
  closeState(scenario.duration);

  c.lane("ranging windows");
  c.bars(summary.ranging, "#76b7b2", "ranging");
  c.lane("GATT scans, connections");
  c.bars(summary.scans, "#edc948", "GATT scan");
  c.bars(summary.connections, "#f28e2b", "connection");

  c.lane("proofs");
  for (const auto& a : summary.attempts) {
    // An attempt known to be out of range takes the out-of-range colour whatever its outcome. An
    // unknown inRange does not count as out of range. Any outcome other than validated or
    // cancelled draws red.
    const bool outOfRange = a.inRange && !*a.inRange;
    const char* colour = outOfRange                                      ? "#8e2c8e"
                         : a.outcome == ProofAttempt::Outcome::validated ? "#59a14f"
                         : a.outcome == ProofAttempt::Outcome::cancelled ? "#a0a0a0"
                                                                         : "#e15759";
    // Each proof is marked at the time it ended, not when it started.
    c.tick(a.ended, colour, formatClock(a.ended) + " " + TimelinePrinter::describe(a));
  }

  c.lane("host calls, notifications");
  for (const auto& e : events) {
    // Launches are labelled "launch"; host calls are labelled with the event's name.
    if (e.kind == Kind::hostCall || e.kind == Kind::launch) {
      const std::string what = e.kind == Kind::launch ? std::string("launch") : e.name;
      c.marker(e.at, "#1f3b73", formatClock(e.at) + " " + what);
    } else if (e.kind == Kind::notificationShown || e.kind == Kind::notificationRemoved) {
      c.marker(e.at, "#b07aa1",
               formatClock(e.at) + " notification " + e.name +
                   (e.kind == Kind::notificationShown ? " shown" : " removed"));
    }
  }
  // Drawn after every lane so that its grid lines span them all.
  c.axis();

  std::vector<std::pair<std::string, std::string>> legend;
  // "unknown" is left out of the legend. Each of the six names is in kStateColours, so find always
  // succeeds here.
  for (const auto& name : {"scanningNotStarted", "scanningInProgress", "insideBeaconRange",
                           "validationInProgress", "permissionError", "networkError"})
    legend.emplace_back(name, kStateColours.find(name)->second);
  c.legend(legend);
  // A second legend row with fixed colours; each must match the colour used for that mark above.
  c.legend({{"in range", "#9c755f"},
            {"ranging", "#76b7b2"},
            {"GATT scan", "#edc948"},
            {"connection", "#f28e2b"},
            {"proof validated", "#59a14f"},
            {"proof failed", "#e15759"},
            {"proof out of range", "#8e2c8e"},
            {"host call", "#1f3b73"},
            {"notification", "#b07aa1"}});

  // The heading counts only validated proofs.
  const std::string heading = "zem-sim: " + scenario.name + " (" + formatSpan(scenario.duration) +
                              ", " + std::to_string(summary.validated) + " proofs validated)";
  return c.finish(heading);
}

}  // namespace zem::simulator
