#pragma once

#include <functional>

#include "zem/Export.h"

namespace zem::platform {

// Runs a job later on a chosen executor, in the order jobs were posted. The SDK gives its
// platform services one that posts to its main executor (or to a serial queue of its own), and
// they deliver every callback through it; a service never calls back from inside a call.
using Post = std::function<void(std::function<void()>)>;

}  // namespace zem::platform
