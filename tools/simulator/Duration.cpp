#include "Duration.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace zem::simulator {
namespace {

struct Unit {
  std::string_view name;
  double micros;
};

// Longer names first, so that "ms" is not read as "m" followed by "s".
constexpr Unit kUnits[] = {
    {"ms", 1e3}, {"us", 1.0}, {"h", 3600e6}, {"m", 60e6}, {"s", 1e6}, {"d", 86400e6},
};

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Reads a decimal number at the front of `text`, advancing it. Returns nullopt without digits.
std::optional<double> readNumber(std::string_view& text) {
  std::size_t n = 0;
  bool seenDot = false, seenDigit = false;
  while (n < text.size() && (isDigit(text[n]) || (text[n] == '.' && !seenDot))) {
    seenDot = seenDot || text[n] == '.';
    seenDigit = seenDigit || isDigit(text[n]);
    ++n;
  }
  if (!seenDigit) return std::nullopt;
  const std::string number(text.substr(0, n));
  text.remove_prefix(n);
  return std::strtod(number.c_str(), nullptr);
}

// Returns `micros` as a duration, or nullopt beyond ten years: a scenario's start (2200 at the
// latest) plus its times must stay within the clocks' reach (2262), and far larger values would
// not even round to an integer count.
std::optional<Micros> toMicros(double micros) {
  constexpr double kTenYears = 10 * 366 * 86400e6;
  if (!std::isfinite(micros) || micros > kTenYears) return std::nullopt;
  return Micros(std::llround(micros));
}

}  // namespace

std::optional<Micros> parseDuration(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::string_view rest = text;
  auto first = readNumber(rest);
  if (!first) return std::nullopt;
  if (rest.empty()) return toMicros(*first * 1e6);

  double total = 0;
  std::optional<double> number = first;
  while (number) {
    const Unit* unit = nullptr;
    for (const auto& u : kUnits) {
      if (rest.substr(0, u.name.size()) == u.name) {
        unit = &u;
        break;
      }
    }
    if (!unit) return std::nullopt;
    rest.remove_prefix(unit->name.size());
    total += *number * unit->micros;
    if (rest.empty()) break;
    number = readNumber(rest);
    if (!number) return std::nullopt;
  }
  return toMicros(total);
}

std::string formatClock(Micros t) {
  const bool negative = t.count() < 0;
  const long long us = std::llabs(t.count());
  const long long ms = us / 1000;
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%s%02lld:%02lld:%02lld.%03lld", negative ? "-" : "",
                ms / 3600000, (ms / 60000) % 60, (ms / 1000) % 60, ms % 1000);
  return buffer;
}

std::string formatSpan(Micros d) {
  const double seconds = static_cast<double>(d.count()) / 1e6;
  char buffer[48];
  if (std::fabs(seconds) < 0.01) {
    std::snprintf(buffer, sizeof buffer, "%.1f ms", seconds * 1e3);
  } else if (std::fabs(seconds) < 1.0) {
    std::snprintf(buffer, sizeof buffer, "%.0f ms", seconds * 1e3);
  } else if (std::fabs(seconds) < 60.0) {
    std::snprintf(buffer, sizeof buffer, "%.1f s", seconds);
  } else if (std::fabs(seconds) < 3600.0) {
    const long long s = std::llround(seconds);
    std::snprintf(buffer, sizeof buffer, "%lld min %02lld s", s / 60, s % 60);
  } else {
    const long long m = std::llround(seconds / 60.0);
    std::snprintf(buffer, sizeof buffer, "%lld h %02lld min", m / 60, m % 60);
  }
  return buffer;
}

}  // namespace zem::simulator
