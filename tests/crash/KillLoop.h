#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>

#include "ChildProcess.h"

namespace zem::test {

// What a kill loop counted.
struct KillLoopResult {
  int kills = 0;
  int insideAWrite = 0;  // the kill came after a write had begun and before it was reported done
  int wrong = 0;         // the next start found neither the old value nor the new one
};

// Kills a writer `kills` times at seeded random points of its work and checks, after each kill,
// what the next start finds. The writer is a forked child that stores valueOf(g) with `write`
// for g = 1, 2, 3... (each generation written once over the whole loop), reporting before and
// after each write; it is killed after 1 to 6 such reports. `readAtStart` then opens the store as
// a new start of the application would and returns the value it holds, which must be the last
// value written whole or, if the kill came inside a write, the one being written. REQUIRES: the
// store holds valueOf(0) when the loop begins.
inline KillLoopResult runKillLoop(int kills, unsigned seed,
                                  const std::function<std::string(int)>& valueOf,
                                  const std::function<void(const std::string&)>& write,
                                  const std::function<std::string()>& readAtStart) {
  KillLoopResult result;
  std::mt19937 random(seed);
  std::string current = valueOf(0);
  int next = 1;
  for (; result.kills < kills; ++result.kills) {
    SCOPED_TRACE("kill " + std::to_string(result.kills) + ", next generation " +
                 std::to_string(next));
    ChildProcess child([&](const ChildProcess::Reporter& progress) {
      for (int generation = next;; ++generation) {
        const std::string value = valueOf(generation);
        progress.report('B');
        write(value);
        progress.report('C');
      }
    });
    if (!child.started()) {
      ADD_FAILURE() << "cannot fork";
      break;
    }
    if (!child.awaitReports(std::uniform_int_distribution<std::size_t>(1, 6)(random))) {
      ADD_FAILURE() << "the writer ended by itself";
      break;
    }
    const std::string markers = child.kill();
    const int committed = static_cast<int>(std::count(markers.begin(), markers.end(), 'C'));
    const bool writing = markers.back() == 'B';
    result.insideAWrite += writing;
    const std::string before = committed > 0 ? valueOf(next + committed - 1) : current;
    const std::string during = valueOf(next + committed);

    const std::string found = readAtStart();
    if (found != before && !(writing && found == during)) {
      ++result.wrong;
      ADD_FAILURE() << "found neither the old value nor the new one: \"" << found.substr(0, 24)
                    << "\" (" << found.size() << " bytes), after " << markers;
    }
    current = found;
    next += committed + 1;
  }
  return result;
}

}  // namespace zem::test
