#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <boost/json.hpp>
#include <filesystem>
#include <string>
#include <vector>

#include "zem/PresenceProofResponseDto.h"
#include "zemSdk/store/EventRepository.h"

namespace zem::test {

// The events a validation numbered `generation` returns: 1 to 4 events of three locations with
// three areas each, every id and text naming its generation, so that rows of two generations
// can never pass for one. Generation -1 is the empty store.
inline std::vector<EventWithLocationsAndAreas> eventGeneration(int generation) {
  if (generation < 0) return {};
  boost::json::array events;
  const std::string g = std::to_string(generation);
  for (int e = 0; e < 1 + generation % 4; ++e) {
    const std::string event = "event-" + g + "-" + std::to_string(e);
    boost::json::array locations;
    for (int l = 0; l < 3; ++l) {
      const std::string location = event + "-location-" + std::to_string(l);
      boost::json::array areas;
      for (int a = 0; a < 3; ++a) {
        const std::string area = location + "-area-" + std::to_string(a);
        areas.push_back({{"id", area},
                         {"name", "Area " + area},
                         {"description", std::string(200, 'a')},
                         {"image", "https://images.example/" + area + ".png"},
                         {"beacons", {area + ":1:1"}}});
      }
      locations.push_back({{"id", location},
                           {"name", "Location " + location},
                           {"address", "Pier " + g},
                           {"mapLink", "https://maps.example/" + location},
                           {"geofence", {{"lat", 53.5 + generation}, {"radius", 150.0}}},
                           {"areas", std::move(areas)}});
    }
    events.push_back({{"id", event},
                      {"type", "conference"},
                      {"name", "Event " + event},
                      {"description", std::string(500, 'd')},
                      {"image", "https://images.example/" + event + ".png"},
                      {"startTime", 1806912000000 + generation},
                      {"tags", {"generation", g}},
                      {"locations", std::move(locations)}});
  }
  const auto responses = PresenceProofResponseDto::listFromJson(boost::json::serialize(events));
  std::vector<EventWithLocationsAndAreas> out;
  for (const auto& response : responses.value())
    out.push_back(EventRepository::convert(response));
  return out;
}

// `events` in one order (by id, at every level), for comparing what the store returns in its own
// order.
inline std::vector<EventWithLocationsAndAreas> sortedById(
    std::vector<EventWithLocationsAndAreas> events) {
  auto byId = [](const auto& a, const auto& b) { return a.id < b.id; };
  for (auto& event : events) {
    if (!event.locations) continue;
    for (auto& location : *event.locations) {
      if (location.areas) std::sort(location.areas->begin(), location.areas->end(), byId);
    }
    std::sort(event.locations->begin(), event.locations->end(),
              [&](const auto& a, const auto& b) { return byId(a.location, b.location); });
  }
  std::sort(events.begin(), events.end(),
            [&](const auto& a, const auto& b) { return byId(a.event, b.event); });
  return events;
}

// Returns what SQLite's integrity check says of the database file at `path` ("ok" when sound),
// on a connection of its own.
inline std::string integrityCheck(const std::filesystem::path& path) {
  sqlite3* db = nullptr;
  std::string result = "cannot open";
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) == SQLITE_OK) {
      result.clear();
      while (sqlite3_step(statement) == SQLITE_ROW)
        result += reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return result;
}

// The names in `directory`, hidden ones included.
inline std::vector<std::string> namesIn(const std::filesystem::path& directory) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(directory, ec))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace zem::test
