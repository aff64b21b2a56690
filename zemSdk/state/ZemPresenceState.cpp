/*
 * Checks raw integers as presence or scanning states and names each state. Each name's position in
 * its table is the state's raw value, so the table sizes also bound the valid raw values.
 */
#include "zem/ZemPresenceState.h"

#include <array>

namespace zem {
namespace {
constexpr std::array<std::string_view, 7> kPresenceNames = {
    "unknown",           "scanningNotStarted",   "scanningInProgress",
    "insideBeaconRange", "validationInProgress", "permissionError",
    "networkError"};
constexpr std::array<std::string_view, 3> kScanningNames = {"unknown", "scanningNotStarted",
                                                            "scanningInProgress"};
}  // namespace

std::optional<ZemPresenceState> zemPresenceStateFromRawValue(std::int64_t raw) {
  // Only 0 through 6 pass: 6 gives networkError, while 7 or -1 gives nullopt.
  if (raw < 0 || raw >= static_cast<std::int64_t>(kPresenceNames.size())) return std::nullopt;
  return static_cast<ZemPresenceState>(raw);
}

std::optional<ZemScanningState> zemScanningStateFromRawValue(std::int64_t raw) {
  if (raw < 0 || raw >= static_cast<std::int64_t>(kScanningNames.size())) return std::nullopt;
  return static_cast<ZemScanningState>(raw);
}

std::string_view toString(ZemPresenceState s) {
  // `at` throws std::out_of_range if the raw value falls beyond the table, instead of reading past
  // it.
  return kPresenceNames.at(rawValue(s));
}
std::string_view toString(ZemScanningState s) {
  return kScanningNames.at(rawValue(s));
}

}  // namespace zem
