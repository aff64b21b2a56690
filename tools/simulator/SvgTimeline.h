#pragma once

#include <string>
#include <vector>

#include "IntervalSet.h"
#include "RunSummary.h"
#include "Scenario.h"
#include "TimelineEvent.h"

namespace zem::simulator {

// Draws a run as an SVG picture, one lane per story: which beacons the phone was in range of,
// the region as the phone reported it, the presence state, the ranging windows, GATT scans and
// connections, the proofs, and the host's calls and notifications, over a time axis. Hovering a
// mark shows what it was.
class SvgTimeline {
 public:
  static std::string render(const Scenario& scenario, const std::vector<TimelineEvent>& events,
                            const RunSummary& summary);

  // Escapes text for an XML attribute or element.
  static std::string escape(std::string_view text);
};

}  // namespace zem::simulator
