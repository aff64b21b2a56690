// The strict wire decoder on one validated event, as the validate reply's elements and the
// host's PresenceProofResponseDto::fromJson read it.
//
// Property: what decodes encodes to JSON that decodes to an equal value and encodes to the same
// text again; what does not decode fails with DecodingError and nothing else.
#include "support/FuzzCheck.h"
#include "zemSdk/network/dto/WireCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using zem::PresenceProofResponseDto;
  using zem::fuzz::require;
  std::optional<PresenceProofResponseDto> decoded;
  try {
    decoded = zem::decodeJson<PresenceProofResponseDto>(zem::fuzz::textOf(data, size));
  } catch (const zem::DecodingError&) {
    return 0;
  }
  const std::string encoded = zem::encodeJson(*decoded);
  std::optional<PresenceProofResponseDto> again;
  try {
    again = zem::decodeJson<PresenceProofResponseDto>(encoded);
  } catch (const zem::DecodingError& e) {
    require(false, std::string("an encoded event does not decode: ") + e.what());
  }
  require(*again == *decoded, "an event changed on its way through its JSON");
  require(zem::encodeJson(*again) == encoded, "an event's JSON is not stable");
  return 0;
}
