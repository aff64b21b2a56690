/*
 * Converts between the backend's presence-proof response and a tree of stored rows (event, its
 * locations, their areas), and saves, reads and deletes that tree. convert and toResponse walk the
 * tree level by level and keep absent lists absent and empty ones empty. save and fetchAll look up
 * their cached statements once per call and reuse them for every row. No function here opens a
 * transaction; each works on the Database its caller passes in.
 */
#include "zemSdk/store/EventRepository.h"

#include <string>

#include "zemSdk/network/dto/PresenceProofResponseAccess.h"

namespace zem {
namespace {

// Built once at static initialization from each entity's columnList, so the selected columns match
// the positions that fromRow reads.
const std::string kSelectEvents =
    std::string("SELECT ") + EventEntity::columnList + R"( FROM "eventEntity")";
const std::string kSelectLocationsOfEvent = std::string("SELECT ") +
                                            EventLocationEntity::columnList +
                                            R"( FROM "eventLocationEntity" WHERE "eventId" = ?)";
const std::string kSelectAreasOfLocation = std::string("SELECT ") + EventAreaEntity::columnList +
                                           R"( FROM "eventAreaEntity" WHERE "locationId" = ?)";

// The link column comes from the parent's id, not from the DTO. An absent geofence gives three
// absent values; a present one copies each of its optionals as they are.
EventLocationEntity convertLocation(const EventLocationDto& dto, const std::string& eventId) {
  const std::optional<GeofenceDto>& geofence = dto.geofence;
  return EventLocationEntity{
      .id = dto.id,
      .eventId = eventId,
      .name = dto.name,
      .address = dto.address,
      .mapLink = dto.mapLink,
      .beacons = dto.beacons,
      .allowUserBeacons = dto.allowUserBeacons,
      .lat = geofence ? geofence->lat : std::nullopt,
      .lng = geofence ? geofence->lng : std::nullopt,
      .radius = geofence ? geofence->radius : std::nullopt,
  };
}

EventAreaEntity convertArea(const EventAreaDto& dto, const std::string& locationId) {
  return EventAreaEntity{
      .id = dto.id,
      .locationId = locationId,
      .name = dto.name,
      .description = dto.description,
      .image = dto.image,
      .beacons = dto.beacons,
  };
}

// A GeofenceDto is always built, even when lat, lng and radius are all absent, so the returned
// location never lacks a geofence object.
EventLocationDto locationDto(const LocationWithAreas& stored) {
  const EventLocationEntity& row = stored.location;
  EventLocationDto dto{
      .id = row.id,
      .name = row.name,
      .address = row.address,
      .mapLink = row.mapLink,
      .beacons = row.beacons,
      .allowUserBeacons = row.allowUserBeacons,
      .geofence = GeofenceDto{.lat = row.lat, .lng = row.lng, .radius = row.radius},
      .areas = std::nullopt,
  };
  // Absent areas stay absent; a present but empty list gives an empty list.
  if (stored.areas) {
    auto& areas = dto.areas.emplace();
    areas.reserve(stored.areas->size());
    for (const EventAreaEntity& area : *stored.areas) {
      areas.push_back(EventAreaDto{.id = area.id,
                                   .name = area.name,
                                   .description = area.description,
                                   .image = area.image,
                                   .beacons = area.beacons});
    }
  }
  return dto;
}

}  // namespace

// Copies the event's fields into PresenceProofResponseAccess::Fields, converts each location with
// locationDto, and builds the response through make.
PresenceProofResponseDto EventRepository::toResponse(const EventWithLocationsAndAreas& stored) {
  const EventEntity& e = stored.event;
  PresenceProofResponseAccess::Fields fields{
      .id = e.id,
      .type = e.type,
      .name = e.name,
      .description = e.description,
      .image = e.image,
      .organizer = e.organizer,
      .url = e.url,
      .startTime = e.startTime,
      .endTime = e.endTime,
      .isPublic = e.isPublic,
      .isGated = e.isGated,
      .tags = e.tags,
      .owners = e.owners,
      .locations = std::nullopt,
  };
  if (stored.locations) {
    auto& locations = fields.locations.emplace();
    locations.reserve(stored.locations->size());
    for (const LocationWithAreas& location : *stored.locations)
      locations.push_back(locationDto(location));
  }
  return PresenceProofResponseAccess::make(std::move(fields));
}

// The ids travel down the tree: an event "e1" holding location "l1" with area "a1" yields a
// location with eventId "e1" and an area with locationId "l1".
EventWithLocationsAndAreas EventRepository::convert(const PresenceProofResponseDto& response) {
  const PresenceProofResponseAccess::Fields& r = PresenceProofResponseAccess::fields(response);
  EventWithLocationsAndAreas result{
      .event =
          EventEntity{
              .id = r.id,
              .type = r.type,
              .name = r.name,
              .description = r.description,
              .image = r.image,
              .organizer = r.organizer,
              .url = r.url,
              .startTime = r.startTime,
              .endTime = r.endTime,
              .isPublic = r.isPublic,
              .isGated = r.isGated,
              .tags = r.tags,
              .owners = r.owners,
          },
      .locations = std::nullopt,
  };
  if (r.locations) {
    auto& locations = result.locations.emplace();
    locations.reserve(r.locations->size());
    for (const EventLocationDto& dto : *r.locations) {
      // The reference from emplace_back is used only before the next emplace_back, and the reserve
      // above avoids reallocation as the list grows.
      LocationWithAreas& location =
          locations.emplace_back(LocationWithAreas{convertLocation(dto, r.id), std::nullopt});
      if (dto.areas) {
        auto& areas = location.areas.emplace();
        areas.reserve(dto.areas->size());
        for (const EventAreaDto& area : *dto.areas)
          areas.push_back(convertArea(area, dto.id));
      }
    }
  }
  return result;
}

void EventRepository::save(const std::vector<EventWithLocationsAndAreas>& events, Database& db) {
  // Looked up once; each insert leaves its statement ready for the next row.
  Statement& insertEvent = db.cachedStatement(EventEntity::insertSql);
  Statement& insertLocation = db.cachedStatement(EventLocationEntity::insertSql);
  Statement& insertArea = db.cachedStatement(EventAreaEntity::insertSql);
  // Parents are inserted before their children. Because the inserts use REPLACE, a repeated id
  // later in `events` overwrites the earlier row.
  for (const EventWithLocationsAndAreas& event : events) {
    event.event.insert(insertEvent);
    if (!event.locations) continue;
    for (const LocationWithAreas& location : *event.locations) {
      location.location.insert(insertLocation);
      if (!location.areas) continue;
      for (const EventAreaEntity& area : *location.areas)
        area.insert(insertArea);
    }
  }
}

// The number of queries is one, plus one per event, plus one per location: for example, two events
// with three locations in total take 1 + 2 + 3 = 6 queries.
std::vector<EventWithLocationsAndAreas> EventRepository::fetchAll(Database& db) {
  std::vector<EventWithLocationsAndAreas> result;
  Statement& events = db.cachedStatement(kSelectEvents);
  while (events.step())
    result.push_back(EventWithLocationsAndAreas{EventEntity::fromRow(events), std::nullopt});
  // Looked up once; each query below resets them and binds a new id. The ids are bound without a
  // copy: they live in `result`, which no longer grows.
  Statement& locationsOfEvent = db.cachedStatement(kSelectLocationsOfEvent);
  Statement& areasOfLocation = db.cachedStatement(kSelectAreasOfLocation);
  // Every event and location gets an emplaced list, empty when nothing matches, so a read never
  // yields an absent list.
  for (EventWithLocationsAndAreas& entry : result) {
    auto& locations = entry.locations.emplace();
    // The previous iteration left the statement stepped to its end, and SQLite accepts a new
    // binding only after a reset.
    locationsOfEvent.reset();
    locationsOfEvent.bindTextNoCopy(1, entry.event.id);
    while (locationsOfEvent.step()) {
      locations.push_back(
          LocationWithAreas{EventLocationEntity::fromRow(locationsOfEvent), std::nullopt});
    }
    for (LocationWithAreas& withAreas : locations) {
      auto& areas = withAreas.areas.emplace();
      areasOfLocation.reset();
      areasOfLocation.bindTextNoCopy(1, withAreas.location.id);
      while (areasOfLocation.step())
        areas.push_back(EventAreaEntity::fromRow(areasOfLocation));
    }
  }
  return result;
}

// Rows are deleted in the order areas, locations, events, each with its own cached statement.
void EventRepository::deleteAll(Database& db) {
  db.cachedStatement(R"(DELETE FROM "eventAreaEntity")").run();
  db.cachedStatement(R"(DELETE FROM "eventLocationEntity")").run();
  db.cachedStatement(R"(DELETE FROM "eventEntity")").run();
}

void EventRepository::replaceAll(const std::vector<EventWithLocationsAndAreas>& events,
                                 Database& db) {
  deleteAll(db);
  save(events, db);
}

}  // namespace zem
