#pragma once

#include "zem/platform/Platform.h"
#include "zem/platform/Post.h"

namespace zem::platform {

// Fills each empty radio, credential, network and notification member of `platform` with its
// Linux implementation; callbacks of those services go through `mainQueue` (a post to the SDK's
// main executor). The keychain keeps its items in the platform's application data directory.
// REQUIRES: `platform.files` is set.
void completeWithLinuxServices(Platform& platform, Post mainQueue);

}  // namespace zem::platform
