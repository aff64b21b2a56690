#pragma once

#include "zem/platform/Platform.h"

namespace zem::platform {

// Returns the installed platform with its storage members (clock, files, settings, keychain)
// completed, and nothing else: unlike currentPlatform, it never starts the runtime. For the
// SDK's stores, which a host may use before the SDK needs its runtime.
Platform& currentPlatformStores();

}  // namespace zem::platform
