#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "Scenario.h"

namespace zem::simulator {

// Returns the device key seed of a beacon that names none: SHA-256 of "zem-sim/<scenario
// seed>/<beacon name>", so that every run of a scenario, and `--devices`, give the same keys.
KeySeed deriveKeySeed(std::uint64_t scenarioSeed, std::string_view beaconName);

// Parses 64 hexadecimal digits (either case). Returns nullopt for anything else.
std::optional<KeySeed> parseKeySeed(std::string_view hex);

}  // namespace zem::simulator
