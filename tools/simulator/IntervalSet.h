#pragma once

#include <utility>
#include <vector>

#include "Duration.h"

namespace zem::simulator {

// A union of half-open time intervals [begin, end), such as the times the radio was busy. Adding
// overlapping intervals counts their common time once.
class IntervalSet {
 public:
  using Interval = std::pair<Micros, Micros>;

  // Adds [begin, end); an empty or reversed interval adds nothing.
  void add(Micros begin, Micros end);
  void add(const IntervalSet& other);

  // The sorted, disjoint intervals.
  const std::vector<Interval>& intervals() const;
  // The length of the union.
  Micros total() const;
  // The length of the time both this set and `other` cover.
  Micros overlap(const IntervalSet& other) const;
  // The length of this set inside [begin, end).
  Micros overlap(Micros begin, Micros end) const;
  bool empty() const { return intervals().empty(); }

 private:
  mutable std::vector<Interval> intervals_;
  mutable bool merged_ = true;
};

}  // namespace zem::simulator
