#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zem {

// Returns the standard Base64 text (RFC 4648 alphabet, with "=" padding) of `bytes`.
std::string base64Encode(std::span<const std::uint8_t> bytes);

// Decodes standard Base64 strictly: the length is a multiple of four, "=" appears only as one or
// two final padding characters, and any other character outside the alphabet (white space
// included) makes the decoding fail. Returns nullopt on failure. Pure; callable from any thread.
std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text);

}  // namespace zem
