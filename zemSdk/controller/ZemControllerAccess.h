#pragma once

#include "zem/ZemController.h"

namespace zem {

// The SDK's own view of the controller slot.
class ZemControllerAccess {
 public:
  // Returns the controller if the host has built it, else nullptr (never stops the process).
  static ZemController* current();
};

}  // namespace zem
