/*
 * Turns a stored error into log text: "nil" when empty, what() for a std::exception, otherwise a
 * fixed fallback.
 */
#include "runtime/ZemError.h"

namespace zem {

std::string describe(const std::exception_ptr& error) {
  if (!error) return "nil";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace zem
