#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zem/EventLocationView.h"
#include "zem/Export.h"

namespace zem {

// One validated event as the backend returned it: its identity and texts, optional times, flags,
// tags and owners, and its locations with their areas. A host obtains it decoded from JSON (or
// from the SDK), and can encode, copy, compare and read it; nothing else. Copies are cheap and
// share the immutable contents; there is no empty value, and a move copies. Thread-safe to read.
class ZEM_EXPORT PresenceProofResponseDto {
 public:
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

  PresenceProofResponseDto(const PresenceProofResponseDto&);
  PresenceProofResponseDto& operator=(const PresenceProofResponseDto&);
  ~PresenceProofResponseDto();

  // The event's fields as received. Returned texts and lists stay valid as long as this value or
  // any copy of it.
  const std::string& id() const;
  const std::string& type() const;
  const std::string& name() const;
  const std::string& description() const;
  const std::string& image() const;
  const std::optional<std::string>& organizer() const;
  const std::optional<std::string>& url() const;
  // Carried as received; the SDK gives the unit and epoch no meaning.
  std::optional<std::int64_t> startTime() const;
  std::optional<std::int64_t> endTime() const;
  std::optional<bool> isPublic() const;
  std::optional<bool> isGated() const;
  const std::optional<std::vector<std::string>>& tags() const;
  const std::optional<std::vector<std::string>>& owners() const;
  // The event's locations in the order received; absent when the backend sent none.
  std::optional<std::vector<EventLocationView>> locations() const;

  // True when both hold the same fields.
  friend ZEM_EXPORT bool operator==(const PresenceProofResponseDto& a,
                                    const PresenceProofResponseDto& b);

 private:
  friend class PresenceProofResponseAccess;
  struct Fields;
  explicit PresenceProofResponseDto(std::shared_ptr<const Fields> fields);

  // Never null.
  std::shared_ptr<const Fields> fields_;
};

}  // namespace zem
