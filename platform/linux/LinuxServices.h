#pragma once

#include <boost/asio/any_io_executor.hpp>

#include "zem/platform/Platform.h"
#include "zem/platform/Post.h"

namespace zem::platform {

// Fills each empty radio, credential, network and notification member of `platform` with its
// Linux implementation; callbacks of those services go through `mainQueue` (a post to the SDK's
// main executor), and the services that wait for the system do so on `io` (the runtime's
// background executor). The keychain keeps its items in the platform's application data
// directory. REQUIRES: `platform.files` is set.
void completeWithLinuxServices(Platform& platform, Post mainQueue, boost::asio::any_io_executor io);

}  // namespace zem::platform
