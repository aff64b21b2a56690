#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zem/Export.h"

namespace zem {

struct EventAreaDto;

// One area of an event location, read from a PresenceProofResponseDto. A view that shares the
// record's immutable contents: it stays valid on its own, and the texts it returns stay valid as
// long as the view or any copy of the record. Thread-safe to read.
class ZEM_EXPORT EventAreaView {
 public:
  EventAreaView(const EventAreaView&);
  EventAreaView& operator=(const EventAreaView&);
  ~EventAreaView();

  const std::string& id() const;
  const std::string& name() const;
  const std::string& description() const;
  const std::string& image() const;
  const std::optional<std::vector<std::string>>& beacons() const;

 private:
  friend class EventLocationView;
  explicit EventAreaView(std::shared_ptr<const EventAreaDto> area);

  // Never null: there is no empty view, and a move copies.
  std::shared_ptr<const EventAreaDto> area_;
};

}  // namespace zem
