#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zem {

// Returns the standard Base64 text (RFC 4648 alphabet, "=" padding) of `bytes`. Pure; callable
// from any thread.
std::string base64Encode(std::span<const std::uint8_t> bytes);

// Decodes standard Base64 text strictly: the length is a multiple of four, every character is of
// the alphabet, "=" appears only as the last one or two, and the bits that padding leaves over
// are zero. Anything else, white space included, gives nullopt, so the text that decodes is
// exactly the text base64Encode writes for the bytes. Pure; callable from any thread.
std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text);

}  // namespace zem
