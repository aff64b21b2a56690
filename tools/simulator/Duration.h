#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace zem::simulator {

// Virtual time in the simulator: microseconds since the scenario began, or a span of them.
using Micros = std::chrono::microseconds;

// Parses a span written as one or more number-unit pairs ("250ms", "10s", "5m", "1h30m", "1.5s",
// "2d") or as a plain number of seconds ("90"). Returns nullopt for anything else, negative spans
// included.
std::optional<Micros> parseDuration(std::string_view text);

// Returns "hh:mm:ss.mmm" since the scenario began; hours go past 24 on long runs.
std::string formatClock(Micros t);

// Returns a span for people: "412 ms", "3.4 s", "5 min 10 s", "2 h 03 min".
std::string formatSpan(Micros d);

}  // namespace zem::simulator
