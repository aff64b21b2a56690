/*
 * Models whether the phone is in range of each beacon as the scenario's enter and leave position
 * combined with periodic dropouts. The constructor precomputes every dropout's begin and end
 * toggle, sorted by time. apply() updates the state for a move or a toggle and reports only the
 * beacons whose effective state flipped. schedule() replays the toggles and moves in time order to
 * produce each beacon's in-range intervals over the whole scenario.
 */
#include "RangeModel.h"

#include <algorithm>

namespace zem::simulator {

RangeModel::RangeModel(const Scenario& s)
    : moved_(s.beacons.size(), false), droppedOut_(s.beacons.size(), false) {
  for (std::size_t i = 0; i < s.beacons.size(); ++i) {
    moved_[i] = s.beacons[i].inRange;
    const auto& d = s.beacons[i].dropouts;
    if (!d) continue;
    // Spread the beacons' gaps over the period, so that they do not all fall silent together.
    const Micros phase = d->every * static_cast<std::int64_t>(i + 1) /
                         static_cast<std::int64_t>(s.beacons.size() + 1);
    for (Micros begin = phase; begin < s.duration; begin += d->every) {
      toggles_.push_back(Toggle{begin, i, true});
      // A gap that would run past the end of the scenario is cut off at the duration.
      toggles_.push_back(Toggle{std::min(begin + d->length, s.duration), i, false});
    }
  }
  // The stable sort keeps each beacon's begin ahead of its end, and the beacons in order, where
  // times are equal.
  std::stable_sort(toggles_.begin(), toggles_.end(),
                   [](const Toggle& a, const Toggle& b) { return a.at < b.at; });
}

std::vector<RangeModel::Change> RangeModel::apply(const Move& move) {
  std::vector<Change> changes;
  for (auto b : move.beacons) {
    const bool before = inRange(b);
    moved_[b] = move.enters;
    // Entering or leaving while the beacon is dropped out changes nothing effective, so nothing is
    // reported.
    if (inRange(b) != before) changes.emplace_back(b, inRange(b));
  }
  return changes;
}

std::vector<RangeModel::Change> RangeModel::apply(const Toggle& toggle) {
  const bool before = inRange(toggle.beacon);
  droppedOut_[toggle.beacon] = toggle.begins;
  if (inRange(toggle.beacon) == before) return {};
  return {Change{toggle.beacon, inRange(toggle.beacon)}};
}

std::vector<IntervalSet> RangeModel::schedule(const Scenario& s) {
  RangeModel model(s);
  std::vector<IntervalSet> out(s.beacons.size());
  // Starts at 0, so a beacon in range from the start has an interval that opens at 0.
  std::vector<Micros> since(s.beacons.size(), Micros(0));
  auto record = [&](Micros at, const std::vector<Change>& changes) {
    for (const auto& [beacon, inRange] : changes) {
      if (inRange) {
        since[beacon] = at;
      } else {
        out[beacon].add(since[beacon], at);
      }
    }
  };
  std::size_t t = 0;
  for (const auto& event : s.events) {
    // Using `<=` applies the toggles at an event's own instant before the event, as the order rule
    // requires.
    while (t < model.toggles_.size() && model.toggles_[t].at <= event.at) {
      record(model.toggles_[t].at, model.apply(model.toggles_[t]));
      ++t;
    }
    if (const auto* move = std::get_if<Move>(&event.action)) record(event.at, model.apply(*move));
  }
  // Toggles after the last event still apply.
  for (; t < model.toggles_.size(); ++t)
    record(model.toggles_[t].at, model.apply(model.toggles_[t]));
  for (std::size_t b = 0; b < s.beacons.size(); ++b) {
    // Intervals still open at the end are closed at the scenario's duration.
    if (model.inRange(b)) out[b].add(since[b], s.duration);
  }
  return out;
}

}  // namespace zem::simulator
