#pragma once

#include "runtime/ZemError.h"
#include "zem/platform/PlatformError.h"

namespace zem {

// An error a platform service reported in a callback, carried as it came to the operation that
// waited for it. `what()` is the platform's own description.
class PlatformFailure final : public ZemError {
 public:
  explicit PlatformFailure(platform::PlatformError error)
      : ZemError(error.description), error_(std::move(error)) {}

  const platform::PlatformError& error() const { return error_; }

 private:
  platform::PlatformError error_;
};

}  // namespace zem
