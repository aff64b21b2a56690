#pragma once

#include <exception>
#include <optional>

namespace zem::test {

// Returns whether `outcome` holds an error of type E.
template <typename E>
bool holds(const std::optional<std::exception_ptr>& outcome) {
  if (!outcome || !*outcome) return false;
  try {
    std::rethrow_exception(*outcome);
  } catch (const E&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace zem::test
