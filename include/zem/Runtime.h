#pragma once

#include <chrono>
#include <cstddef>

#include "zem/Export.h"

namespace zem {

// How the SDK runs its work (its main thread, timers, background jobs).
enum class RuntimeMode {
  // The SDK starts its own main thread and a small background pool. The default.
  ownThreads,
  // The SDK starts no thread: the host drives all of its work from its own loop with
  // `pollRuntime` or `runRuntimeFor`, and the thread that does so is the SDK's main thread.
  manual,
};

// Chooses how the SDK's runtime runs. Returns false, changing nothing, when the SDK has already
// started using its runtime. REQUIRES: called before ZemController::Builder::build and before
// any other SDK call.
ZEM_EXPORT bool installRuntime(RuntimeMode mode);

// In manual mode, runs the SDK's work that is ready now, without waiting. Returns the number of
// handlers run; 0 in the other mode.
ZEM_EXPORT std::size_t pollRuntime();

// In manual mode, runs the SDK's work for `duration`, waiting for timers and I/O meanwhile.
// Returns the number of handlers run; 0 in the other mode.
ZEM_EXPORT std::size_t runRuntimeFor(std::chrono::milliseconds duration);

}  // namespace zem
