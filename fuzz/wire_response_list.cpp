// The strict wire decoder on a whole validate reply: a JSON array of validated events, where one
// bad element fails the whole list.
//
// Property: a list that decodes encodes to JSON that decodes to an equal list and encodes to the
// same text again; a list with any bad element fails with DecodingError, as that element does
// alone.
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "support/FuzzCheck.h"
#include "zemSdk/network/dto/WireCodec.h"

namespace {
using zem::PresenceProofResponseDto;

bool decodesAlone(const boost::json::value& element) {
  try {
    zem::decodeJson<PresenceProofResponseDto>(boost::json::serialize(element));
    return true;
  } catch (const zem::DecodingError&) {
    return false;
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using zem::fuzz::require;
  const std::string_view text = zem::fuzz::textOf(data, size);
  std::optional<std::vector<PresenceProofResponseDto>> decoded;
  try {
    decoded = zem::decodeJsonList<PresenceProofResponseDto>(text);
  } catch (const zem::DecodingError&) {
    // The list fails exactly when it is not an array or one of its elements fails by itself.
    boost::json::error_code ec;
    const boost::json::value parsed = boost::json::parse(text, ec);
    if (!ec && parsed.is_array()) {
      bool anyBad = false;
      for (const auto& element : parsed.get_array())
        anyBad = anyBad || !decodesAlone(element);
      require(anyBad, "a list whose elements all decode failed");
    }
    return 0;
  }
  const std::string encoded = zem::encodeJson(*decoded);
  std::optional<std::vector<PresenceProofResponseDto>> again;
  try {
    again = zem::decodeJsonList<PresenceProofResponseDto>(encoded);
  } catch (const zem::DecodingError& e) {
    require(false, std::string("an encoded list does not decode: ") + e.what());
  }
  require(*again == *decoded, "a list changed on its way through its JSON");
  require(zem::encodeJson(*again) == encoded, "a list's JSON is not stable");
  return 0;
}
