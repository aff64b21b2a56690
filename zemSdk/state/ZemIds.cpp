/*
 * Converts the identifiers to and from their names, using each name's position in one table.
 */
#include "zem/ZemIds.h"

#include <array>

namespace zem {
namespace {
constexpr std::array<std::string_view, 5> kNames = {"beacon", "service", "info", "tx", "rx"};
}

std::string_view rawValue(ZemIds id) {
  // `at` throws std::out_of_range for an index past the five names.
  return kNames.at(static_cast<std::size_t>(id));
}

std::optional<ZemIds> zemIdsFromRawValue(std::string_view raw) {
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    // Names must match exactly, including case; any other text yields nullopt.
    if (kNames[i] == raw) return static_cast<ZemIds>(i);
  }
  return std::nullopt;
}

}  // namespace zem
