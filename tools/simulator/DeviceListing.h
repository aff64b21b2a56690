#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Scenario.h"

namespace zem::simulator {

// The simulated devices' identities, for registering them with a backend of one's own.
class DeviceListing {
 public:
  // Returns the raw 32-byte Ed25519 public key of the device with `seed`.
  static std::vector<std::uint8_t> publicKey(const KeySeed& seed);
  // Returns its Base58 text, as the SDK sends it.
  static std::string publicKeyBase58(const KeySeed& seed);
  // One line per beacon: name, proximity UUID, major, minor, Base58 public key; with a heading.
  static std::string render(const Scenario& scenario);
};

}  // namespace zem::simulator
