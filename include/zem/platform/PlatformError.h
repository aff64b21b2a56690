#pragma once

#include <string>

#include "zem/Export.h"

namespace zem::platform {

// An error a platform service reports in a callback: a domain-specific code and the platform's
// own description of it, which is what log lines show.
struct ZEM_EXPORT PlatformError {
  int code = 0;
  std::string description;

  friend bool operator==(const PlatformError&, const PlatformError&) = default;
};

}  // namespace zem::platform
