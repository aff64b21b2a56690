#include "zem/platform/Platform.h"

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/post.hpp>

#include "platform/PlatformStores.h"
#include "platform/linux/BeastHttpTransport.h"
#include "platform/linux/FileSettingsStore.h"
#include "platform/linux/LinuxFiles.h"
#include "platform/linux/LinuxKeychain.h"
#include "platform/linux/LinuxServices.h"
#include "runtime/Runtime.h"
#include "runtime/SdkClock.h"
#include "runtime/SystemClock.h"

namespace zem::platform {
namespace {
std::mutex platformMutex;

// The installed platform, and whether its services are completed yet.
struct Installed {
  std::shared_ptr<Platform> platform;
  bool servicesCompleted = false;
};

Installed& slot() {
  static auto* installed = new Installed();
  return *installed;
}

// The Bluetooth adapters named for the platforms makeLinuxPlatform made, used when their services
// are completed. REQUIRES: platformMutex held.
std::vector<std::pair<std::weak_ptr<Platform>, std::string>>& namedAdapters() {
  static auto* named = new std::vector<std::pair<std::weak_ptr<Platform>, std::string>>();
  return *named;
}

// Returns the adapter named for `p` (empty: any), forgetting the platforms gone.
// REQUIRES: platformMutex held.
std::string namedAdapter(const Platform& p) {
  auto& named = namedAdapters();
  std::erase_if(named, [](const auto& entry) { return entry.first.expired(); });
  for (const auto& [platform, adapter] : named) {
    if (platform.lock().get() == &p) return adapter;
  }
  return {};
}

// Fills every empty storage member (clock, files, settings, keychain) with the Linux
// implementation. Starts nothing: none of them needs the runtime.
void completeStores(Platform& p) {
  if (!p.clock) p.clock = std::shared_ptr<Clock>(&runtime::SystemClock::instance(), [](Clock*) {});
  if (!p.files) {
    // The program's own name is a plain file name: there is always a default directory.
    p.files = std::make_shared<LinuxFiles>(*LinuxFiles::defaultApplicationDirectory());
  }
  if (!p.settings) {
    auto path = p.files->applicationDataDirectory() / "Preferences" / "settings.json";
    p.settings = std::make_shared<FileSettingsStore>(*p.files, path);
  }
  if (!p.keychain)
    p.keychain = std::make_shared<LinuxKeychain>(p.files->applicationDataDirectory() / "Keychain");
}

// Fills every empty service member with the Linux implementation. The services take their
// executors from the runtime, which starts here if nothing started it before: so it runs only
// once the SDK first needs a service, after the host has had its say on the runtime. BlueZ's bus
// connection is driven on the main executor, on the adapter named for `p`.
// REQUIRES: platformMutex held.
void completeServices(Platform& p) {
  completeWithLinuxServices(
      p,
      [](std::function<void()> job) {
        boost::asio::post(runtime::Runtime::shared().main(), std::move(job));
      },
      runtime::Runtime::shared().background(), [] { return runtime::Runtime::shared().main(); },
      namedAdapter(p));
  if (!p.http) {
    BeastHttpTransport::Options options;
    // The main executor is one io_context run by one thread.
    options.serialExecutor = true;
    options.pathMonitor = p.networkPathMonitor;
    p.http = std::make_shared<BeastHttpTransport>(runtime::Runtime::shared().main(), options);
  }
}

// REQUIRES: platformMutex held.
Installed& installedStores() {
  auto& installed = slot();
  if (!installed.platform) {
    installed.platform = std::make_shared<Platform>();
    completeStores(*installed.platform);
  }
  return installed;
}
}  // namespace

void installPlatform(std::shared_ptr<Platform> platform) {
  std::lock_guard lock(platformMutex);
  // Only a clock the platform brings replaces the SDK clock: the one a test's virtual-time
  // driver installed stays in place otherwise.
  if (platform && platform->clock) runtime::SdkClock::install(platform->clock.get());
  if (platform) completeStores(*platform);
  // A replaced platform is kept: process-wide objects made on it still hold its services, and
  // its threads may still be running them.
  static auto* retired = new std::vector<std::shared_ptr<Platform>>();
  auto& installed = slot();
  if (installed.platform) retired->push_back(std::move(installed.platform));
  installed = Installed{std::move(platform), false};
}

Platform& currentPlatform() {
  std::lock_guard lock(platformMutex);
  auto& installed = installedStores();
  if (!installed.servicesCompleted) {
    completeServices(*installed.platform);
    installed.servicesCompleted = true;
  }
  return *installed.platform;
}

Platform& currentPlatformStores() {
  std::lock_guard lock(platformMutex);
  return *installedStores().platform;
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
  completeStores(*p);
  if (!options.adapter.empty()) {
    std::lock_guard lock(platformMutex);
    namedAdapters().emplace_back(p, options.adapter);
  }
  return p;
}

}  // namespace zem::platform
