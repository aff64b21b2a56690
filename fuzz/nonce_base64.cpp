// The nonce's Base64 decoder: the text of a nonce reply, before its bytes go to the device.
//
// Property: a text decodes exactly when it has the strict form (a multiple of four characters of
// the alphabet, "=" only as one or two final ones), to as many bytes as that form holds, which
// encode back to the text but for padding bits; and any bytes encode to a text that decodes back
// to them.
#include <algorithm>
#include <string>

#include "support/FuzzCheck.h"
#include "zemSdk/signing/Base64.h"

namespace {
constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The number of "=" that end `text` when it has the strict form; nullopt when it has not.
std::optional<std::size_t> strictPadding(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=')
    ++padding;
  const std::string_view digits = text.substr(0, text.size() - padding);
  if (digits.find_first_not_of(kAlphabet) != std::string_view::npos) return std::nullopt;
  return padding;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using zem::fuzz::require;
  const std::string_view text = zem::fuzz::textOf(data, size);
  const auto bytes = zem::base64Decode(text);
  const auto padding = strictPadding(text);
  require(bytes.has_value() == padding.has_value(),
          bytes ? "a text outside the strict form decoded" : "a text of the strict form failed");
  if (bytes && !text.empty()) {
    require(bytes->size() == text.size() / 4 * 3 - *padding, "decoded to the wrong length");
    const std::string again = zem::base64Encode(*bytes);
    // Only the padding bits of the last digit may differ.
    const std::size_t last = text.size() - *padding - 1;
    require(again.size() == text.size() && again.compare(0, last, text.substr(0, last)) == 0 &&
                again.compare(last + 1, std::string::npos, text.substr(last + 1)) == 0,
            "the bytes do not encode back to the text");
  }
  const std::span<const std::uint8_t> raw(data, size);
  const auto decoded = zem::base64Decode(zem::base64Encode(raw));
  require(decoded && std::equal(decoded->begin(), decoded->end(), raw.begin(), raw.end()),
          "encoded bytes do not decode back");
  return 0;
}
