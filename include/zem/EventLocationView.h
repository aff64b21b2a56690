#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zem/EventAreaView.h"
#include "zem/EventGeofence.h"
#include "zem/Export.h"

namespace zem {

struct EventLocationDto;

// One location of an event, read from a PresenceProofResponseDto. A view that shares the
// record's immutable contents: it stays valid on its own, and the texts it returns stay valid as
// long as the view or any copy of the record. Thread-safe to read.
class ZEM_EXPORT EventLocationView {
 public:
  EventLocationView(const EventLocationView&);
  EventLocationView& operator=(const EventLocationView&);
  ~EventLocationView();

  const std::string& id() const;
  const std::string& name() const;
  const std::string& address() const;
  const std::string& mapLink() const;
  const std::optional<std::vector<std::string>>& beacons() const;
  std::optional<bool> allowUserBeacons() const;
  std::optional<EventGeofence> geofence() const;
  // The location's areas in the order received; absent when the backend sent none.
  std::optional<std::vector<EventAreaView>> areas() const;

 private:
  friend class PresenceProofResponseDto;
  explicit EventLocationView(std::shared_ptr<const EventLocationDto> location);

  // Never null: there is no empty view, and a move copies.
  std::shared_ptr<const EventLocationDto> location_;
};

}  // namespace zem
