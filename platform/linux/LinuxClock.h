#pragma once

#include "platform/Clock.h"

namespace zem::platform {

// The system's steady and wall clocks and its local time zone.
class LinuxClock final : public Clock {
 public:
  SteadyPoint steadyNow() const override;
  WallPoint wallNow() const override;
  std::tm localTime(WallPoint when) const override;

  // Returns the process-wide instance.
  static LinuxClock& instance();
};

}  // namespace zem::platform
