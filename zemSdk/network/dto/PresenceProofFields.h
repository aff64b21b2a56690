/*
 * Holds the decoded contents of one validated event, which the public DTO keeps behind a shared
 * pointer to const. Required texts are plain members, and each optional member stays nullopt when
 * its key was missing or null in the JSON.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zem/PresenceProofResponseDto.h"
#include "zemSdk/network/dto/EventLocationDto.h"

namespace zem {

// The contents of one validated event, behind the public PresenceProofResponseDto.
struct PresenceProofResponseDto::Fields {
  std::string id;
  std::string type;
  std::string name;
  std::string description;
  std::string image;
  std::optional<std::string> organizer;
  std::optional<std::string> url;
  std::optional<std::int64_t> startTime;
  std::optional<std::int64_t> endTime;
  std::optional<bool> isPublic;
  std::optional<bool> isGated;
  std::optional<std::vector<std::string>> tags;
  std::optional<std::vector<std::string>> owners;
  std::optional<std::vector<EventLocationDto>> locations;

  bool operator==(const Fields&) const = default;
};

}  // namespace zem
