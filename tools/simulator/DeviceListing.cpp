/*
 * Lists each simulated beacon's identity as a fixed-width text table. Each public key is derived
 * from the beacon's key seed through the simulator's Ed25519 key pair, then Base58-encoded.
 */
#include "DeviceListing.h"

#include <algorithm>

#include "platform/sim/Ed25519KeyPair.h"
#include "zemSdk/signing/Base58.h"

namespace zem::simulator {

std::vector<std::uint8_t> DeviceListing::publicKey(const KeySeed& seed) {
  return platform::sim::Ed25519KeyPair(seed).publicKey();
}

std::string DeviceListing::publicKeyBase58(const KeySeed& seed) {
  return base58Encode(publicKey(seed));
}

std::string DeviceListing::render(const Scenario& scenario) {
  // The name column is at least four wide so the "name" heading fits; names "a" and "lobby-east"
  // make it 10, and pad never shortens longer text.
  std::size_t width = 4;
  for (const auto& b : scenario.beacons)
    width = std::max(width, b.name.size());
  auto pad = [](std::string text, std::size_t to) {
    text.append(text.size() < to ? to - text.size() : 0, ' ');
    return text;
  };
  std::string out = pad("name", width) + "  " + pad("proximity UUID", 36) + "  major  minor  " +
                    "public key (Base58)\n";
  for (const auto& b : scenario.beacons) {
    out += pad(b.name, width) + "  " + b.uuid + "  " + pad(std::to_string(b.major), 5) + "  " +
           pad(std::to_string(b.minor), 5) + "  " + publicKeyBase58(b.keySeed) + "\n";
  }
  return out;
}

}  // namespace zem::simulator
