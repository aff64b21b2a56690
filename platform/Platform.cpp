#include "zem/platform/Platform.h"

#include <mutex>
#include <vector>

#include <boost/asio/post.hpp>

#include "platform/linux/BeastHttpTransport.h"
#include "platform/linux/FileSettingsStore.h"
#include "platform/linux/LinuxFiles.h"
#include "platform/linux/LinuxServices.h"
#include "runtime/Runtime.h"
#include "runtime/SdkClock.h"
#include "runtime/SystemClock.h"

namespace zem::platform {
namespace {
std::mutex platformMutex;
std::shared_ptr<Platform>& slot() {
  static auto* platform = new std::shared_ptr<Platform>();
  return *platform;
}

// Fills every empty member with the Linux implementation; Bluetooth uses the adapter `adapter`
// names (any when empty).
void complete(Platform& p, const std::string& adapter = {}) {
  if (!p.clock) p.clock = std::shared_ptr<Clock>(&runtime::SystemClock::instance(), [](Clock*) {});
  if (!p.files) {
    // The program's own name is a plain file name: there is always a default directory.
    p.files = std::make_shared<LinuxFiles>(*LinuxFiles::defaultApplicationDirectory());
  }
  if (!p.settings) {
    auto path = p.files->applicationDataDirectory() / "Preferences" / "settings.json";
    p.settings = std::make_shared<FileSettingsStore>(*p.files, path);
  }
  // The services take their executors from the runtime installed now: a host chooses the
  // runtime before it installs a platform. BlueZ's bus connection is driven on the main executor.
  completeWithLinuxServices(
      p,
      [](std::function<void()> job) {
        boost::asio::post(runtime::Runtime::shared().main(), std::move(job));
      },
      runtime::Runtime::shared().background(), [] { return runtime::Runtime::shared().main(); },
      adapter);
  if (!p.http) {
    BeastHttpTransport::Options options;
    // The main executor is one io_context run by one thread.
    options.serialExecutor = true;
    options.pathMonitor = p.networkPathMonitor;
    p.http = std::make_shared<BeastHttpTransport>(runtime::Runtime::shared().main(), options);
  }
}
}  // namespace

void installPlatform(std::shared_ptr<Platform> platform) {
  std::lock_guard lock(platformMutex);
  // Only a clock the platform brings replaces the SDK clock: the one a test's virtual-time
  // driver installed stays in place otherwise.
  if (platform && platform->clock) runtime::SdkClock::install(platform->clock.get());
  if (platform) complete(*platform);
  // A replaced platform is kept: process-wide objects made on it still hold its services, and
  // its threads may still be running them.
  static auto* retired = new std::vector<std::shared_ptr<Platform>>();
  if (slot()) retired->push_back(std::move(slot()));
  slot() = std::move(platform);
}

Platform& currentPlatform() {
  std::lock_guard lock(platformMutex);
  if (!slot()) {
    slot() = std::make_shared<Platform>();
    complete(*slot());
  }
  return *slot();
}

std::shared_ptr<Platform> makeLinuxPlatform(const LinuxPlatformOptions& options) {
  std::filesystem::path directory = options.applicationDirectory;
  if (directory.empty()) {
    auto named = LinuxFiles::defaultApplicationDirectory(options.applicationName);
    if (!named) return nullptr;
    directory = std::move(*named);
  }
  std::error_code ec;
  auto p = std::make_shared<Platform>();
  p->files = std::make_shared<LinuxFiles>(std::filesystem::absolute(directory, ec));
  complete(*p, options.adapter);
  return p;
}

}  // namespace zem::platform
