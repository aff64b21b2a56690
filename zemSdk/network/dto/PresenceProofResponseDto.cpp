/*
 * Implements the host-facing event record as a handle on one immutable Fields block that copies
 * share. The JSON entry points call the wire codec and turn any failure into a return value, so no
 * exception reaches the host: decoding gives nullopt plus a message, and encoding gives an empty
 * string. The accessors read straight from the shared block. locations() wraps each location in a
 * view that keeps the whole block alive.
 */
#include "zem/PresenceProofResponseDto.h"

#include "zemSdk/network/dto/PresenceProofFields.h"
#include "zemSdk/network/dto/WireCodec.h"

namespace zem {

PresenceProofResponseDto::PresenceProofResponseDto(std::shared_ptr<const Fields> fields)
    : fields_(std::move(fields)) {}

// A copy bumps the reference count of the same const block, so copying costs nothing per field and
// no copy can change what another sees.
PresenceProofResponseDto::PresenceProofResponseDto(const PresenceProofResponseDto&) = default;
PresenceProofResponseDto& PresenceProofResponseDto::operator=(const PresenceProofResponseDto&) =
    default;
PresenceProofResponseDto::~PresenceProofResponseDto() = default;

std::optional<PresenceProofResponseDto> PresenceProofResponseDto::fromJson(std::string_view json,
                                                                           std::string* error) {
  try {
    return decodeJson<PresenceProofResponseDto>(json);
  } catch (const std::exception& e) {
    // The message is the full DecodingError text with its path, e.g. "missing required value at
    // $.locations[0].id". A null `error` drops it.
    if (error) *error = e.what();
    return std::nullopt;
  }
}

std::optional<std::vector<PresenceProofResponseDto>> PresenceProofResponseDto::listFromJson(
    std::string_view json, std::string* error) {
  try {
    // The input must be a JSON array, and one bad element fails the whole list, so the host never
    // gets a partial list.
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
    // Only running out of memory can fail here; the host gets no exception.
    return {};
  }
}

std::string PresenceProofResponseDto::listToJson(
    const std::vector<PresenceProofResponseDto>& events) {
  try {
    return encodeJson(events);
  } catch (...) {
    // An empty string is the only failure signal here, as in toJson.
    return {};
  }
}

const std::string& PresenceProofResponseDto::id() const {
  return fields_->id;
}

const std::string& PresenceProofResponseDto::type() const {
  return fields_->type;
}

const std::string& PresenceProofResponseDto::name() const {
  return fields_->name;
}

const std::string& PresenceProofResponseDto::description() const {
  return fields_->description;
}

const std::string& PresenceProofResponseDto::image() const {
  return fields_->image;
}

const std::optional<std::string>& PresenceProofResponseDto::organizer() const {
  return fields_->organizer;
}

const std::optional<std::string>& PresenceProofResponseDto::url() const {
  return fields_->url;
}

std::optional<std::int64_t> PresenceProofResponseDto::startTime() const {
  return fields_->startTime;
}

std::optional<std::int64_t> PresenceProofResponseDto::endTime() const {
  return fields_->endTime;
}

std::optional<bool> PresenceProofResponseDto::isPublic() const {
  return fields_->isPublic;
}

std::optional<bool> PresenceProofResponseDto::isGated() const {
  return fields_->isGated;
}

const std::optional<std::vector<std::string>>& PresenceProofResponseDto::tags() const {
  return fields_->tags;
}

const std::optional<std::vector<std::string>>& PresenceProofResponseDto::owners() const {
  return fields_->owners;
}

std::optional<std::vector<EventLocationView>> PresenceProofResponseDto::locations() const {
  // An absent list stays nullopt, while a present but empty one gives an empty vector, so hosts
  // can tell the two apart. Each call builds a fresh vector of views.
  if (!fields_->locations) return std::nullopt;
  std::vector<EventLocationView> views;
  views.reserve(fields_->locations->size());
  // Each view shares ownership of the whole contents and points at its own location.
  for (const EventLocationDto& location : *fields_->locations)
    views.push_back(EventLocationView(std::shared_ptr<const EventLocationDto>(fields_, &location)));
  return views;
}

bool operator==(const PresenceProofResponseDto& a, const PresenceProofResponseDto& b) {
  // Copies of one handle match on the pointer test alone; otherwise the defaulted Fields
  // comparison checks every member, nested locations included.
  return a.fields_ == b.fields_ || *a.fields_ == *b.fields_;
}

}  // namespace zem
