#include "zem/PresenceProofResponseDto.h"

#include "zemSdk/network/dto/PresenceProofFields.h"
#include "zemSdk/network/dto/WireCodec.h"

namespace zem {

PresenceProofResponseDto::PresenceProofResponseDto(std::shared_ptr<const Fields> fields)
    : fields_(std::move(fields)) {}

std::optional<PresenceProofResponseDto> PresenceProofResponseDto::fromJson(std::string_view json,
                                                                           std::string* error) {
  try {
    return decodeJson<PresenceProofResponseDto>(json);
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return std::nullopt;
  }
}

std::optional<std::vector<PresenceProofResponseDto>> PresenceProofResponseDto::listFromJson(
    std::string_view json, std::string* error) {
  try {
    return decodeJsonList<PresenceProofResponseDto>(json);
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return std::nullopt;
  }
}

std::string PresenceProofResponseDto::toJson() const {
  try {
    return encodeJson(*this);
  } catch (...) {
    return {};  // only allocation can fail here
  }
}

std::string PresenceProofResponseDto::listToJson(const std::vector<PresenceProofResponseDto>& events) {
  try {
    return encodeJson(events);
  } catch (...) {
    return {};
  }
}

bool operator==(const PresenceProofResponseDto& a, const PresenceProofResponseDto& b) {
  return a.fields_ == b.fields_ || *a.fields_ == *b.fields_;
}

}  // namespace zem
