#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zem/Export.h"

namespace zem {

// One validated event as the backend returned it: its identity and texts, optional times, flags,
// tags and owners, and its locations with their areas. The value is opaque; its JSON form is the
// way to read it. Copies are cheap and share the immutable contents. Thread-safe to read.
class ZEM_EXPORT PresenceProofResponseDto {
 public:
  struct Fields;

  // Decodes one event from its JSON object. Returns nullopt on any deviation from the record's
  // shape; `error`, when given, receives why.
  static std::optional<PresenceProofResponseDto> fromJson(std::string_view json,
                                                          std::string* error = nullptr);
  // Decodes a JSON array of events; one bad element fails the whole list.
  static std::optional<std::vector<PresenceProofResponseDto>> listFromJson(
      std::string_view json, std::string* error = nullptr);

  // Returns the compact JSON object of this event; absent optional fields are left out.
  std::string toJson() const;
  // Returns the compact JSON array of `events`.
  static std::string listToJson(const std::vector<PresenceProofResponseDto>& events);

  explicit PresenceProofResponseDto(std::shared_ptr<const Fields> fields);
  const Fields& fields() const { return *fields_; }

  friend ZEM_EXPORT bool operator==(const PresenceProofResponseDto& a,
                                    const PresenceProofResponseDto& b);

 private:
  std::shared_ptr<const Fields> fields_;
};

}  // namespace zem
