// The nonce's Base64 decoder: the text of a nonce reply, before its bytes go to the device.
//
// Property: a text decodes exactly when it is the canonical encoding of the bytes it decodes to;
// and any bytes encode to a text that decodes back to them.
#include "support/FuzzCheck.h"
#include "zemSdk/signing/Base64.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using zem::fuzz::require;
  const std::string_view text = zem::fuzz::textOf(data, size);
  if (const auto bytes = zem::base64Decode(text)) {
    require(zem::base64Encode(*bytes) == text, "a text that is not canonical Base64 decoded");
  }
  const std::span<const std::uint8_t> raw(data, size);
  const std::string encoded = zem::base64Encode(raw);
  const auto decoded = zem::base64Decode(encoded);
  require(decoded && std::equal(decoded->begin(), decoded->end(), raw.begin(), raw.end()),
          "encoded bytes do not decode back");
  return 0;
}
