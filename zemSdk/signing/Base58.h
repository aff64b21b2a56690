#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace zem {

// Returns the Base58 text (Bitcoin alphabet, no checksum, no version byte) of `bytes` read as one
// big-endian number; each leading zero byte becomes a leading "1". Pure; callable from any thread.
std::string base58Encode(std::span<const std::uint8_t> bytes);

}  // namespace zem
