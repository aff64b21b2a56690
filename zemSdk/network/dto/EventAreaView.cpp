/*
 * Read-only accessors over a shared, immutable EventAreaDto. Copies of a view share the same
 * object, and each getter returns a reference into it that stays valid while a view holds it.
 */
#include "zem/EventAreaView.h"

#include "zemSdk/network/dto/EventAreaDto.h"

namespace zem {

EventAreaView::EventAreaView(std::shared_ptr<const EventAreaDto> area) : area_(std::move(area)) {}

EventAreaView::EventAreaView(const EventAreaView&) = default;
EventAreaView& EventAreaView::operator=(const EventAreaView&) = default;
EventAreaView::~EventAreaView() = default;

const std::string& EventAreaView::id() const {
  return area_->id;
}

const std::string& EventAreaView::name() const {
  return area_->name;
}

const std::string& EventAreaView::description() const {
  return area_->description;
}

const std::string& EventAreaView::image() const {
  return area_->image;
}

const std::optional<std::vector<std::string>>& EventAreaView::beacons() const {
  return area_->beacons;
}

}  // namespace zem
