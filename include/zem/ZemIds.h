#pragma once

#include <optional>
#include <string_view>

#include "zem/Export.h"

namespace zem {

// Named identifiers of the beacon and its GATT parts. The raw values are names, not UUIDs.
enum class ZemIds { beacon, service, info, tx, rx };

// Returns the case's raw text, its own name ("rx" for rx).
ZEM_EXPORT std::string_view rawValue(ZemIds id);
// Returns the case whose raw text is exactly `raw` (case-sensitive), or nullopt.
ZEM_EXPORT std::optional<ZemIds> zemIdsFromRawValue(std::string_view raw);

}  // namespace zem
