#pragma once

#include <vector>

#include "zem/PresenceProofResponseDto.h"
#include "zemSdk/store/Database.h"
#include "zemSdk/store/EventWithLocationsAndAreas.h"

namespace zem {

// The only code that reads or writes the event, location and area tables. It keeps no state and
// opens no transaction: each operation runs inside a read or write access of DatabaseManager
// that its caller opens, and every database error reaches the caller unchanged.
class EventRepository {
 public:
  // Converts one validated event as the backend returned it into rows. Absent lists stay absent
  // and empty ones empty; each location takes the event's id, each area its location's id.
  static EventWithLocationsAndAreas convert(const PresenceProofResponseDto& response);

  // Returns the stored event as the backend's record: the rows' fields, each location with a
  // geofence made of its row's values (each absent where the row has none), and no link columns.
  static PresenceProofResponseDto toResponse(const EventWithLocationsAndAreas& stored);

  // Inserts each event, then each of its locations followed by that location's areas, in order;
  // a row whose id is stored already is replaced. The first failing insert throws.
  // REQUIRES: inside a write access.
  static void save(const std::vector<EventWithLocationsAndAreas>& events, Database& db);

  // Reads every stored event with its locations and their areas (one query for the events, one
  // per event, one per location; rows come in the order the database returns them). Rows whose
  // parent is not stored are never returned. REQUIRES: inside a read or write access.
  static std::vector<EventWithLocationsAndAreas> fetchAll(Database& db);

  // Deletes every area, location and event row, children first. REQUIRES: inside a write access.
  static void deleteAll(Database& db);

  // Replaces everything stored with `events`: deleteAll then save. Run in one write access, a
  // failure keeps the previous events and no reader ever sees the store empty in between.
  // REQUIRES: inside a write access.
  static void replaceAll(const std::vector<EventWithLocationsAndAreas>& events, Database& db);
};

}  // namespace zem
