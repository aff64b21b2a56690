#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "EmulatorCrypto.h"
#include "zem/ProtocolUuids.h"
#include "zem/platform/Uuid.h"

namespace zem::backend {

// What the emulator knows at start: credentials, beacons with their devices' keys, and events.
struct Seed {
  struct Beacon {
    // Compared case-insensitively; the protocol's proximity UUID unless the seed gives another.
    std::string uuid = platform::Uuid::parse(protocol::kProximityUuid)->text();
    std::int64_t major = 0;
    std::int64_t minor = 0;
    Bytes publicKey;                    // raw 32-byte Ed25519 key
    // The raw 32-byte private seed of the device's key, for a simulated device that signs as
    // the registered one; empty when the seed file gives none (a real device keeps it).
    Bytes deviceKeySeed;
    std::vector<std::string> eventIds;  // the events this beacon belongs to
  };
  std::vector<std::string> apiKeys;
  std::vector<std::string> refreshTokens;
  std::vector<Beacon> beacons;
  // Event JSON objects in the wire shape of a validated event, by their "id".
  std::map<std::string, std::string> events;

  // Parses a seed file's JSON text. Throws std::runtime_error naming what is wrong.
  static Seed parse(std::string_view json);
  static Seed load(const std::filesystem::path& path);
  // The demo seed shipped with the emulator (default-seed.json).
  static Seed defaultSeed();
};

}  // namespace zem::backend
