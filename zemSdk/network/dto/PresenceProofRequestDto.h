#pragma once

#include <cstdint>
#include <string>

namespace zem {

// One presence proof: the signed beacon's identity with the device's key and signature, both as
// Base58 text. The validate request sends a JSON array of them.
struct PresenceProofRequestDto {
  std::string uuid;
  std::int64_t major = 0;
  std::int64_t minor = 0;
  std::string publicKey;
  std::string signature;

  bool operator==(const PresenceProofRequestDto&) const = default;
};

}  // namespace zem
