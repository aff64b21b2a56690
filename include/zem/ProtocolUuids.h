#pragma once

#include <string_view>

namespace zem::protocol {

// The fixed UUIDs of the presence protocol, the one place they are written. A beacon advertises
// as an iBeacon under the proximity UUID, and its device exposes the GATT service under the same
// UUID, with three characteristics:
//   info — read once: the device's public key bytes;
//   rx   — notifies: the signature bytes, as one notification;
//   tx   — written with response: the nonce bytes.

inline constexpr std::string_view kProximityUuid = "2c1cb000-fd03-4b10-a8f9-325096b39f47";
inline constexpr std::string_view kServiceUuid = kProximityUuid;
inline constexpr std::string_view kInfoCharacteristicUuid = "2c1cb001-fd03-4b10-a8f9-325096b39f47";
inline constexpr std::string_view kRxCharacteristicUuid = "2c1cb002-fd03-4b10-a8f9-325096b39f47";
inline constexpr std::string_view kTxCharacteristicUuid = "2c1cb003-fd03-4b10-a8f9-325096b39f47";

}  // namespace zem::protocol
