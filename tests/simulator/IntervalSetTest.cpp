/*
 * Checks that IntervalSet merges added intervals, in any order, into sorted disjoint ones. It
 * counts their total time once, ignores empty or reversed intervals, and measures overlap with a
 * range or with another set.
 */
#include <gtest/gtest.h>

#include "IntervalSet.h"

namespace zem::simulator {
namespace {

Micros s(int seconds) {
  return std::chrono::seconds(seconds);
}

TEST(IntervalSetTest, CountsOverlappingTimeOnceInAnyOrder) {
  IntervalSet set;
  set.add(s(10), s(20));
  set.add(s(15), s(25));  // overlaps
  set.add(s(0), s(5));    // before the others
  set.add(s(25), s(30));  // touches
  set.add(s(40), s(40));  // empty
  set.add(s(50), s(45));  // reversed
  // [0,5) and the merged [10,30) give 5 + 20 = 25, and the empty and reversed additions add
  // nothing.
  EXPECT_EQ(set.total(), s(25));
  ASSERT_EQ(set.intervals().size(), 2u);
  EXPECT_EQ(set.intervals()[0], IntervalSet::Interval(s(0), s(5)));
  EXPECT_EQ(set.intervals()[1], IntervalSet::Interval(s(10), s(30)));
}

TEST(IntervalSetTest, OverlapWithARangeAndWithAnotherSet) {
  IntervalSet busy;
  busy.add(s(0), s(10));
  busy.add(s(20), s(30));
  busy.add(s(50), s(60));
  IntervalSet inside;
  inside.add(s(5), s(25));
  inside.add(s(55), s(100));
  // Each pair overlaps by 5 s: [0,10) with [5,25), [20,30) with [5,25), and [50,60) with [55,100).
  EXPECT_EQ(busy.overlap(inside), s(5 + 5 + 5));
  EXPECT_EQ(inside.overlap(busy), s(15));
  // From 8 to 52 the overlap is 2 s of [0,10), all 10 s of [20,30) and 2 s of [50,60).
  EXPECT_EQ(busy.overlap(s(8), s(52)), s(2 + 10 + 2));
  // A range that only touches the ends of intervals overlaps them by zero.
  EXPECT_EQ(busy.overlap(s(30), s(50)), s(0));
  EXPECT_EQ(IntervalSet().overlap(busy), s(0));
}

}  // namespace
}  // namespace zem::simulator
