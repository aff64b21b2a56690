#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <functional>
#include <string>

#include "zem/platform/Platform.h"
#include "zem/platform/Post.h"

namespace zem::platform {

// Fills each empty radio, credential, network and notification member of `platform` with its
// Linux implementation; callbacks of those services go through `mainQueue` (a post to the SDK's
// main executor), and the services that wait for the system do so on `io` (the runtime's
// background executor). The keychain keeps its items in the platform's application data
// directory. The radio members use BlueZ over the system bus, driven on the executor
// `mainExecutor` returns (asked only then), on the Bluetooth adapter `adapter` names (any when
// empty); they report Bluetooth and location unavailable when there is no system bus. Nothing
// here waits for BlueZ. REQUIRES: `platform.files` is set.
void completeWithLinuxServices(Platform& platform, Post mainQueue, boost::asio::any_io_executor io,
                               const std::function<boost::asio::any_io_executor()>& mainExecutor,
                               const std::string& adapter = {});

}  // namespace zem::platform
