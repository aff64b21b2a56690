#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "zem/platform/PlatformError.h"

namespace zem::platform::sim {

// Fails the Nth GATT step (0-based) a device takes part in, in the style of Beast's
// test::fail_count: a test loops over n = 0, 1, ... until an exchange ends without reaching step
// n, and so covers every failure point with one loop. Give it to a device through
// SimBeaconProfile::failCount. Use on the world's executor only.
class SimFailCount {
 public:
  // The steps of one exchange, in the order it takes them.
  enum class Step {
    connect,
    discoverServices,
    discoverCharacteristics,
    read,
    setNotify,
    write,
    notification,
  };

  explicit SimFailCount(std::size_t n) : n_(n) {}

  // Counts one step; returns the error it fails with when it is the Nth.
  std::optional<PlatformError> step(Step step) {
    if (counted_++ != n_) return std::nullopt;
    failed_ = step;
    return PlatformError{
        14, "Injected failure of GATT step " + std::to_string(n_) + " (" + name(step) + ")"};
  }

  // Whether the Nth step was reached, and so failed.
  bool reached() const { return failed_.has_value(); }
  std::optional<Step> failedStep() const { return failed_; }
  std::size_t counted() const { return counted_; }

  static const char* name(Step step) {
    switch (step) {
      case Step::connect:
        return "connect";
      case Step::discoverServices:
        return "discover services";
      case Step::discoverCharacteristics:
        return "discover characteristics";
      case Step::read:
        return "read";
      case Step::setNotify:
        return "set notify";
      case Step::write:
        return "write";
      case Step::notification:
        return "notification";
    }
    return "?";
  }

 private:
  std::size_t n_;
  std::size_t counted_ = 0;
  std::optional<Step> failed_;
};

}  // namespace zem::platform::sim
