#include "zem/ZemController.h"

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/HttpsUrl.h"
#include "runtime/Runtime.h"
#include "runtime/SdkClock.h"
#include "zemSdk/controller/HostCall.h"
#include "zemSdk/controller/ZemControllerAccess.h"
#include "zemSdk/logging/LogLineText.h"
#include "zemSdk/logging/LogManager.h"
#include "zemSdk/network/NetworkError.h"
#include "zemSdk/network/NetworkManager.h"
#include "zemSdk/permissions/PermissionsManager.h"
#include "zemSdk/scanning/BeaconScannerManager.h"
#include "zemSdk/settings/DebugModeProvider.h"
#include "zemSdk/settings/PrefsManager.h"
#include "zemSdk/settings/SecurePrefsManager.h"
#include "zemSdk/settings/UserSessionProvider.h"
#include "zemSdk/state/ConnectionStateProvider.h"
#include "zemSdk/store/DatabaseManager.h"
#include "zemSdk/store/EventRepository.h"
#include "zemSdk/text/ControlCharacters.h"
#include "zemSdk/text/UserPerceivedLength.h"

namespace zem {
namespace {
std::atomic<ZemController*> controllerSlot{nullptr};
std::mutex buildMutex;

// Medium date and time, e.g. "Mar 2, 2026 at 8:00:00 AM", in the device's time zone.
std::string mediumDateTime(std::chrono::system_clock::time_point when) {
  std::tm local = runtime::SdkClock::localTime(when);
  char buffer[64];
  std::strftime(buffer, sizeof buffer, "%b %e, %Y at %l:%M:%S %p", &local);
  std::string text(buffer);
  // %e and %l pad with a blank; a medium style shows no padding.
  for (auto pos = text.find("  "); pos != std::string::npos; pos = text.find("  "))
    text.erase(pos, 1);
  if (auto pos = text.find(" at  "); pos != std::string::npos) text.erase(pos + 3, 1);
  return text;
}
}  // namespace

struct ZemController::Impl {
  mutable std::mutex listenerMutex;
  std::weak_ptr<ZemStateListener> stateListener;

  // Every presence call draws a ticket when the host makes it; a start whose ticket is older than
  // the last stop's was overtaken by that stop, whatever order their work reaches the main thread.
  std::atomic<std::uint64_t> presenceCalls{0};
  std::atomic<std::uint64_t> lastStop{0};

  std::uint64_t drawTicket() { return ++presenceCalls; }
  void recordStop(std::uint64_t ticket) {
    auto seen = lastStop.load();
    while (seen < ticket && !lastStop.compare_exchange_weak(seen, ticket)) {
    }
  }
  bool stoppedSince(std::uint64_t ticket) const { return lastStop.load() > ticket; }

  // The setting "started by the host" follows the order of the host's presence calls, whatever
  // order their work runs in: a call's value is stored unless a later call's is stored already.
  std::mutex startedFlagMutex;
  std::uint64_t startedFlagTicket = 0;
  void recordStartedByHostApp(std::uint64_t ticket, bool started) {
    std::lock_guard lock(startedFlagMutex);
    if (ticket < startedFlagTicket) return;
    startedFlagTicket = ticket;
    PrefsManager::shared().setStartedByHostApp(started);
  }

  // Sessions change in the order the host asked: a logout's clearing, which runs after the stop,
  // never undoes an initSession the host called after the logout.
  std::mutex sessionMutex;
  std::uint64_t sessionsOpened = 0;
  std::uint64_t sessionsOpenedNow() {
    std::lock_guard lock(sessionMutex);
    return sessionsOpened;
  }
  bool openSession(std::string_view apiKey, std::string_view refreshToken);
  void closeSession(std::uint64_t openedBefore);

  boost::asio::awaitable<ZemConnectionState> startPresenceInternal(bool force,
                                                                   std::uint64_t ticket);
  boost::asio::awaitable<void> stopPresenceInternal(std::uint64_t ticket);
};

namespace {

constexpr const char* kHostDidNotStart =
    "Host app did not start the presence yet. Please call ZemController.shared.startPresence() "
    "from the host app.";

ZemConnectionState hostDidNotStart() {
  return ZemConnectionStateError{nullptr, std::string(kHostDidNotStart), std::nullopt};
}

constexpr const char* kNoSession =
    "[ZEM][ZC] No session: call initSession(apiKey, refreshToken) before startPresence().";

// Whether credentials of a session are stored: without them no proof can ever be validated.
bool sessionStored() {
  const auto credentials = NetworkManager::credentialStore();
  return !credentials->apiKey().empty() && !credentials->refreshToken().empty();
}

// Returns why `origin` cannot be the backend origin, or nullptr when it can: "https://", a host,
// an optional port from 1 to 65535, and nothing after but a single "/".
const char* originFault(std::string_view origin) {
  if (origin.empty()) return nullptr;
  std::string_view bare = origin;
  if (bare.back() == '/') bare.remove_suffix(1);
  const auto url = platform::HttpsUrl::parse(bare);
  if (!url) return "not an https URL with a host and a valid port";
  if (url->target != "/" || bare.find_first_of("/?#", 8) != std::string_view::npos)
    return "an origin has no path, query or fragment";
  if (url->port.find_first_not_of('0') == std::string::npos) return "port 0 cannot be reached";
  return nullptr;
}

// Runs `body` on the main executor and returns its result to the calling coroutine.
template <typename T>
boost::asio::awaitable<T> onMain(std::function<boost::asio::awaitable<T>()> body) {
  co_return co_await boost::asio::co_spawn(runtime::Runtime::shared().main(), std::move(body),
                                           boost::asio::use_awaitable);
}

}  // namespace

boost::asio::awaitable<ZemConnectionState> ZemController::Impl::startPresenceInternal(
    bool force, std::uint64_t ticket) {
  if (!force && !PrefsManager::shared().startedByHostApp()) {
    LogManager::shared().log(kHostDidNotStart);
    co_return hostDidNotStart();
  }
  std::function<boost::asio::awaitable<ZemConnectionState>()> body =
      [this, force, ticket]() -> boost::asio::awaitable<ZemConnectionState> {
    // A launch-time start reads the setting again where stops run: the host may have stopped
    // presence since the start was launched.
    if (!force && !PrefsManager::shared().startedByHostApp()) {
      LogManager::shared().log(kHostDidNotStart);
      co_return hostDidNotStart();
    }
    if (stoppedSince(ticket))
      co_return ZemConnectionStateError{nullptr, std::string("Scanner stopped"), std::nullopt};
    // Scanning without a session would find beacons whose proofs can never be validated.
    if (!sessionStored()) {
      LogManager::shared().log(kNoSession);
      co_return ZemConnectionStateError{nullptr, std::string(kNoSession), std::nullopt};
    }
    co_return co_await BeaconScannerManager::shared().start();
  };
  co_return co_await onMain(std::move(body));
}

boost::asio::awaitable<void> ZemController::Impl::stopPresenceInternal(std::uint64_t ticket) {
  recordStartedByHostApp(ticket, false);
  std::function<boost::asio::awaitable<void>()> body = []() -> boost::asio::awaitable<void> {
    BeaconScannerManager::shared().stop();
    co_return;
  };
  co_await onMain(std::move(body));
}

bool ZemController::Impl::openSession(std::string_view apiKey, std::string_view refreshToken) {
  std::lock_guard lock(sessionMutex);
  ++sessionsOpened;
  auto& secure = SecurePrefsManager::shared();
  // The session stored already: nothing to write, and its access token stays.
  if (secure.apiKey() == apiKey && secure.refreshToken() == refreshToken) return true;
  return UserSessionProvider::shared().saveSession(std::string(apiKey), std::string(refreshToken));
}

void ZemController::Impl::closeSession(std::uint64_t openedBefore) {
  std::lock_guard lock(sessionMutex);
  if (sessionsOpened != openedBefore) return;
  if (!UserSessionProvider::shared().clearSession()) {
    LogManager::shared().log(
        "[ZEM][ZC] Logout could not remove the stored credentials; they are not sent until the "
        "next session.");
  }
}

ZemController::ZemStateListener::~ZemStateListener() = default;
void ZemController::ZemStateListener::onSdkStateChanged(ZemPresenceState) {}
void ZemController::ZemStateListener::onScanningStateChanged(ZemScanningState) {}
void ZemController::ZemStateListener::onValidationRecordsChanged(
    const std::vector<PresenceProofResponseDto>&) {}
void ZemController::ZemStateListener::onRegionEntered() {}
void ZemController::ZemStateListener::onRegionExited() {}
void ZemController::ZemStateListener::onBeaconsRanged(const std::vector<RangedBeacon>&) {}
void ZemController::ZemStateListener::onProofOutcome(const ProofOutcome&) {}

ZemController::ZemController() : impl_(std::make_unique<Impl>()) {}
ZemController::~ZemController() = default;

ZemController& ZemController::Builder::build(std::string_view) {
  std::lock_guard lock(buildMutex);
  ZemController* controller = controllerSlot.load();
  if (!controller) {
    // Never destroyed: the controller lives until the process ends.
    controller = new ZemController();
    controllerSlot.store(controller);
  }
  return *controller;
}

ZemController& ZemController::shared() {
  ZemController* controller = controllerSlot.load();
  if (!controller) {
    std::fputs("[ZEM][ZC] ZemController not initialized. Call Builder.build(identifier:) first.\n",
               stderr);
    std::abort();
  }
  return *controller;
}

ZemController* ZemControllerAccess::current() {
  return controllerSlot.load();
}

ZemController& ZemController::setStateListener(std::weak_ptr<ZemStateListener> listener) {
  std::lock_guard lock(impl_->listenerMutex);
  impl_->stateListener = std::move(listener);
  return *this;
}

std::shared_ptr<ZemController::ZemStateListener> ZemController::stateListener() const {
  std::lock_guard lock(impl_->listenerMutex);
  return impl_->stateListener.lock();
}

ZemController& ZemController::setDebugMode(bool enabled) {
  try {
    DebugModeProvider::shared().setIsDebugModeEnabled(enabled);
  } catch (...) {
  }
  return *this;
}

ZemController& ZemController::setBootAutoScan(bool isStartAfterBoot) {
  try {
    PrefsManager::shared().setStartAfterBoot(isStartAfterBoot);
  } catch (...) {
  }
  return *this;
}

ZemController& ZemController::initNotificationData(std::optional<std::string> scanningTitle,
                                                   std::optional<std::string> scanningMessage,
                                                   std::optional<std::string> proximityTitle,
                                                   std::optional<std::string> proximityMessage) {
  try {
    auto& prefs = PrefsManager::shared();
    if (scanningTitle) prefs.setScanningNotificationTitle(std::move(*scanningTitle));
    if (scanningMessage) prefs.setScanningNotificationMessage(std::move(*scanningMessage));
    if (proximityTitle) prefs.setProximityNotificationTitle(std::move(*proximityTitle));
    if (proximityMessage) prefs.setProximityNotificationMessage(std::move(*proximityMessage));
  } catch (...) {
  }
  return *this;
}

ZemController& ZemController::setBackendOrigin(std::string origin) {
  try {
    if (const char* fault = originFault(origin)) {
      // The origin in use stays; the host reads why on standard output and in the log.
      const std::string line = "[ZEM][ZC] Backend origin refused (" + std::string(fault) +
                               "), keeping the one in use: " + origin;
      LogManager::shared().console(line);
      LogManager::shared().log(line);
      return *this;
    }
    PrefsManager::shared().setBackendOrigin(std::move(origin));
  } catch (...) {
  }
  return *this;
}

ZemController& ZemController::setTrustedCaFile(std::string path) {
  try {
    PrefsManager::shared().setBackendCaFile(std::move(path));
  } catch (...) {
  }
  return *this;
}

void ZemController::printInsideRegionDebugLog() {
  try {
    auto date = PrefsManager::shared().debugLogsInsideRegionDate();
    std::string line =
        "[ZEM][ZC] Last date inside region: " + (date ? mediumDateTime(*date) : "nil");
    LogManager::shared().console(line);
  } catch (...) {
  }
}

bool ZemController::setRangingCycle(RangingCycle cycle) {
  if (!cycle.isWithinBounds()) return false;
  try {
    PrefsManager::shared().setRangingCycle(cycle);
    return true;
  } catch (...) {
    return false;
  }
}

RangingCycle ZemController::rangingCycle() const {
  try {
    return PrefsManager::shared().rangingCycle();
  } catch (...) {
    return RangingCycle{};
  }
}

ZemController& ZemController::setLogSink(LogSink sink) {
  try {
    LogManager::shared().setSink(std::move(sink));
  } catch (...) {
  }
  return *this;
}

ZemController& ZemController::setDiagnosticsToLogSink(bool enabled) {
  try {
    LogManager::shared().setDiagnosticsToSink(enabled);
  } catch (...) {
  }
  return *this;
}

ZemPresenceState ZemController::presenceState() const {
  return ConnectionStateProvider::shared().state();
}

ZemScanningState ZemController::scanningState() const {
  return ConnectionStateProvider::shared().scanningState();
}

bool ZemController::hasSession() const {
  try {
    return sessionStored();
  } catch (...) {
    return false;
  }
}

bool ZemController::isPresenceStartedByHost() const {
  try {
    return PrefsManager::shared().startedByHostApp();
  } catch (...) {
    return false;
  }
}

std::optional<std::chrono::system_clock::time_point> ZemController::lastAcceptedProofAt() const {
  return ConnectionStateProvider::shared().lastAcceptedProofAt();
}

bool ZemController::initSession(std::string_view apiKey, std::string_view refreshToken) {
  try {
    DatabaseManager::shared().setupDatabase();
  } catch (const std::exception& e) {
    LogManager::shared().console(std::string("[ZEM][ZC] Database failed to initialize: ") +
                                 e.what());
    return false;
  }
  try {
    if (userPerceivedLength(apiKey) != 24u || userPerceivedLength(refreshToken) != 64u)
      return false;
    // No credential holds a control character; one that did would break the header it is sent
    // in (a line break there starts a header of the sender's choosing).
    if (holdsControlCharacter(apiKey) || holdsControlCharacter(refreshToken)) return false;
    // Another user's session never goes out with the previous user's credentials: what cannot
    // be stored fails the call, and what the keychain still holds of the previous session is
    // removed or withheld.
    return impl_->openSession(apiKey, refreshToken);
  } catch (...) {
    return false;
  }
}

std::future<ZemConnectionState> ZemController::startPresence(
    std::function<void(ZemConnectionState)> completion) {
  const auto ticket = impl_->drawTicket();
  return hostCall<ZemConnectionState>(
      [this, ticket]() -> boost::asio::awaitable<ZemConnectionState> {
        // Recorded whatever the outcome, so that a later launch tries again.
        impl_->recordStartedByHostApp(ticket, true);
        co_return co_await impl_->startPresenceInternal(true, ticket);
      },
      std::move(completion),
      [](std::exception_ptr e) -> ZemConnectionState {
        return ZemConnectionStateError{e, std::nullopt, std::nullopt};
      });
}

std::future<void> ZemController::stopPresence(std::function<void()> completion) {
  const auto ticket = impl_->drawTicket();
  impl_->recordStop(ticket);
  return hostCall<void>(
      [this, ticket]() -> boost::asio::awaitable<void> {
        co_await impl_->stopPresenceInternal(ticket);
      },
      std::move(completion));
}

std::future<void> ZemController::logout(std::function<void()> completion) {
  const auto ticket = impl_->drawTicket();
  impl_->recordStop(ticket);
  const auto session = impl_->sessionsOpenedNow();
  return hostCall<void>(
      [this, ticket, session]() -> boost::asio::awaitable<void> {
        try {
          co_await impl_->stopPresenceInternal(ticket);
        } catch (...) {
        }
        impl_->closeSession(session);
      },
      std::move(completion));
}

void ZemController::bootstrapOnLaunch(const std::optional<LaunchOptions>&) {
  try {
    const bool startAfterBoot = PrefsManager::shared().startAfterBoot();
    LogManager::shared().log(std::string("[ZEM][ZC] bootstrapOnLaunch: startAfterBoot: ") +
                             (startAfterBoot ? "true" : "false"));
    if (!startAfterBoot) return;
    const auto ticket = impl_->drawTicket();
    (void)hostCall<ZemConnectionState>(
        [this, ticket]() -> boost::asio::awaitable<ZemConnectionState> {
          co_return co_await impl_->startPresenceInternal(false, ticket);
        },
        {},
        [](std::exception_ptr e) -> ZemConnectionState {
          return ZemConnectionStateError{e, std::nullopt, std::nullopt};
        });
  } catch (...) {
  }
}

std::future<std::vector<PresenceProofResponseDto>> ZemController::getValidationRecords(
    std::function<void(std::vector<PresenceProofResponseDto>)> completion) {
  using Records = std::vector<PresenceProofResponseDto>;
  return hostCall<Records>(
      []() -> boost::asio::awaitable<Records> {
        try {
          auto& database = DatabaseManager::shared();
          // Opened on demand: presence may have run without a session opened in this run.
          database.setupDatabase();
          auto events = database.read([](Database& db) { return EventRepository::fetchAll(db); });
          Records records;
          records.reserve(events.size());
          for (const auto& event : events)
            records.push_back(EventRepository::toResponse(event));
          co_return records;
        } catch (...) {
          LogManager::shared().log("[ZEM][ZC] Failed to get events.");
          co_return Records{};
        }
      },
      std::move(completion), [](std::exception_ptr) { return Records{}; });
}

bool ZemController::deleteFromDatabase() {
  try {
    auto& database = DatabaseManager::shared();
    database.setupDatabase();
    database.write([](Database& db) { EventRepository::deleteAll(db); });
    // The listener hears of every change of the records, on the main executor like the others.
    boost::asio::post(runtime::Runtime::shared().main(),
                      [] { ConnectionStateProvider::shared().validationRecordsChanged({}); });
    return true;
  } catch (...) {
    try {
      LogManager::shared().log("[ZEM][ZC] Failed to delete all events.");
    } catch (...) {
    }
    return false;
  }
}

std::future<bool> ZemController::areAllPermissionsGranted(std::function<void(bool)> completion) {
  return hostCall<bool>(
      []() -> boost::asio::awaitable<bool> {
        auto missing = co_await PermissionsManager::shared().firstMissingForHost();
        co_return !missing.has_value();
      },
      std::move(completion), [](std::exception_ptr) { return false; });
}

std::future<std::optional<std::string>> ZemController::getMissingPermission(
    std::function<void(std::optional<std::string>)> completion) {
  using Answer = std::optional<std::string>;
  return hostCall<Answer>(
      []() -> boost::asio::awaitable<Answer> {
        auto missing = co_await PermissionsManager::shared().firstMissingForHost();
        if (!missing) co_return std::nullopt;
        co_return std::string(name(*missing));
      },
      std::move(completion), [](std::exception_ptr) { return Answer{}; });
}

void ZemController::getNonce() {
  try {
    (void)hostCall<void>(
        []() -> boost::asio::awaitable<void> {
          try {
            auto nonce = co_await NetworkManager::shared().request(Endpoint::Nonce{});
            LogManager::shared().log("[ZEM][ZC] nonce: " + nonce);
          } catch (const NetworkError& e) {
            LogManager::shared().log(std::string("Error: ") + e.what());
          } catch (...) {
          }
        },
        {});
  } catch (...) {
  }
}

}  // namespace zem
