#pragma once

#include <filesystem>
#include <memory>

#include "platform/sim/SimWorld.h"
#include "zem/platform/Platform.h"

namespace zem::platform::sim {

// Returns the platform of a simulated phone: the radio, permissions, network, notifications and
// keychain of `world`, settings in memory, and the application's files (database, logs) in
// `applicationDirectory`. The clock is left to the virtual-time driver, and the HTTPS client to
// the platform's own, which follows the world's network. REQUIRES: `world` outlives the platform.
std::shared_ptr<Platform> makeSimPlatform(SimWorld& world,
                                          const std::filesystem::path& applicationDirectory);

}  // namespace zem::platform::sim
