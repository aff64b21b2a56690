/*
 * Derives device key seeds by hashing a scenario seed with a beacon name, and reads key seeds
 * given as hexadecimal text.
 */
#include "KeySeeds.h"

#include <openssl/evp.h>

#include <string>

namespace zem::simulator {

KeySeed deriveKeySeed(std::uint64_t scenarioSeed, std::string_view beaconName) {
  const std::string input =
      "zem-sim/" + std::to_string(scenarioSeed) + "/" + std::string(beaconName);
  KeySeed seed{};
  unsigned int length = 0;
  // The SHA-256 digest is written straight into the seed's bytes; `length` only receives the
  // digest's size and is not used afterwards.
  EVP_Digest(input.data(), input.size(), seed.data(), &length, EVP_sha256(), nullptr);
  return seed;
}

std::optional<KeySeed> parseKeySeed(std::string_view hex) {
  if (hex.size() != 64) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  KeySeed seed{};
  for (std::size_t i = 0; i < seed.size(); ++i) {
    const int hi = digit(hex[2 * i]), lo = digit(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // Each byte comes from two digits, high one first: "a3" gives 10 * 16 + 3 = 163.
    seed[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return seed;
}

}  // namespace zem::simulator
