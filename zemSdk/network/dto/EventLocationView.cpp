#include "zem/EventLocationView.h"

#include "zemSdk/network/dto/EventLocationDto.h"

namespace zem {

EventLocationView::EventLocationView(std::shared_ptr<const EventLocationDto> location)
    : location_(std::move(location)) {}

EventLocationView::EventLocationView(const EventLocationView&) = default;
EventLocationView& EventLocationView::operator=(const EventLocationView&) = default;
EventLocationView::~EventLocationView() = default;

const std::string& EventLocationView::id() const {
  return location_->id;
}

const std::string& EventLocationView::name() const {
  return location_->name;
}

const std::string& EventLocationView::address() const {
  return location_->address;
}

const std::string& EventLocationView::mapLink() const {
  return location_->mapLink;
}

const std::optional<std::vector<std::string>>& EventLocationView::beacons() const {
  return location_->beacons;
}

std::optional<bool> EventLocationView::allowUserBeacons() const {
  return location_->allowUserBeacons;
}

// Copies the three optional coordinates into the public value; any field the backend left out
// stays empty.
std::optional<EventGeofence> EventLocationView::geofence() const {
  if (!location_->geofence) return std::nullopt;
  const GeofenceDto& geofence = *location_->geofence;
  return EventGeofence{.lat = geofence.lat, .lng = geofence.lng, .radius = geofence.radius};
}

std::optional<std::vector<EventAreaView>> EventLocationView::areas() const {
  // A missing areas list yields nullopt, while an empty list yields an empty vector, so callers
  // can tell the two apart.
  if (!location_->areas) return std::nullopt;
  std::vector<EventAreaView> views;
  views.reserve(location_->areas->size());
  // Each view shares ownership of the whole contents and points at its own area.
  for (const EventAreaDto& area : *location_->areas)
    views.push_back(EventAreaView(std::shared_ptr<const EventAreaDto>(location_, &area)));
  return views;
}

}  // namespace zem
