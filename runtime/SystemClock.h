#pragma once

#include "zem/Clock.h"

namespace zem::runtime {

// The system's steady and wall clocks and its local time zone: the SDK clock's source until a
// platform installs another.
class SystemClock final : public Clock {
 public:
  SteadyPoint steadyNow() const override;
  WallPoint wallNow() const override;
  std::tm localTime(WallPoint when) const override;

  // Returns the process-wide instance.
  static SystemClock& instance();
};

}  // namespace zem::runtime
