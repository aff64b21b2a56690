/*
 * Keeps a union of half-open intervals. While begins arrive in order, add appends a new interval
 * or extends the last one. An out-of-order begin clears merged_, and the next intervals() call
 * sorts and coalesces the list. Every query goes through intervals(), which is why the list and
 * the flag are mutable.
 */
#include "IntervalSet.h"

#include <algorithm>

namespace zem::simulator {

void IntervalSet::add(Micros begin, Micros end) {
  if (end <= begin) return;
  // A begin earlier than the last interval's begin, e.g. [5,8) after [10,12), leaves the list
  // unsorted.
  if (merged_ && !intervals_.empty() && begin < intervals_.back().first) merged_ = false;
  // Touching or overlapping in-order intervals extend the last one: [0,5) then [5,9) becomes
  // [0,9).
  if (merged_ && !intervals_.empty() && begin <= intervals_.back().second) {
    intervals_.back().second = std::max(intervals_.back().second, end);
    return;
  }
  intervals_.emplace_back(begin, end);
}

void IntervalSet::add(const IntervalSet& other) {
  for (const auto& [b, e] : other.intervals())
    add(b, e);
}

const std::vector<IntervalSet::Interval>& IntervalSet::intervals() const {
  if (merged_) return intervals_;
  std::sort(intervals_.begin(), intervals_.end());
  std::vector<Interval> out;
  for (const auto& i : intervals_) {
    if (!out.empty() && i.first <= out.back().second) {
      out.back().second = std::max(out.back().second, i.second);
    } else {
      out.push_back(i);
    }
  }
  intervals_ = std::move(out);
  merged_ = true;
  return intervals_;
}

Micros IntervalSet::total() const {
  Micros sum{0};
  for (const auto& [b, e] : intervals())
    sum += e - b;
  return sum;
}

Micros IntervalSet::overlap(Micros begin, Micros end) const {
  Micros sum{0};
  for (const auto& [b, e] : intervals()) {
    if (e <= begin) continue;
    // Breaking early is valid because intervals() is sorted.
    if (b >= end) break;
    sum += std::min(e, end) - std::max(b, begin);
  }
  return sum;
}

Micros IntervalSet::overlap(const IntervalSet& other) const {
  const auto& a = intervals();
  const auto& b = other.intervals();
  Micros sum{0};
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const Micros lo = std::max(a[i].first, b[j].first);
    const Micros hi = std::min(a[i].second, b[j].second);
    if (lo < hi) sum += hi - lo;
    // Advance whichever interval ends first; the other may still overlap the next one.
    if (a[i].second < b[j].second) {
      ++i;
    } else {
      ++j;
    }
  }
  return sum;
}

}  // namespace zem::simulator
