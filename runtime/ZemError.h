#pragma once

#include <stdexcept>
#include <string>

namespace zem {

// Base of every typed error that travels inside the SDK. `what()` is the error's textual form,
// the one log lines show.
class ZemError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The one cancellation error: a task was cancelled, or a stop failed what it was waiting for.
class CancellationError final : public ZemError {
 public:
  CancellationError() : ZemError("CancellationError()") {}
};

// A bounded wait ran out before the operation finished.
class TimeoutError final : public ZemError {
 public:
  TimeoutError() : ZemError("TimeoutError()") {}
};

// Returns the textual form of any error carried by an exception_ptr, for log lines.
std::string describe(const std::exception_ptr& error);

}  // namespace zem
