#pragma once

#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zem/Export.h"
#include "zem/PresenceProofResponseDto.h"
#include "zem/ZemConnectionState.h"
#include "zem/ZemPresenceState.h"

namespace zem {

// The one object through which a host drives the SDK. Build it once with
// `ZemController::Builder().build(identifier)`, reach it afterwards through
// `ZemController::shared()`, and configure it with the chainable options. No operation throws.
//
// Asynchronous operations return a std::future and also take an optional completion, run on the
// SDK's main thread with the same result. With the runtime in manual mode (zem/Runtime.h) the
// host's loop must keep driving the SDK while it waits: never block that loop on a future.
class ZEM_EXPORT ZemController final {
 public:
  // The host's listener of state changes. Its operations run on the SDK's main thread, one at a
  // time, synchronously inside the state change: keep them short. Override what you need.
  class ZEM_EXPORT ZemStateListener {
   public:
    virtual ~ZemStateListener();
    virtual void onSdkStateChanged(ZemPresenceState state);
    virtual void onScanningStateChanged(ZemScanningState state);
    virtual void onValidationRecordsChanged(const std::vector<PresenceProofResponseDto>& records);
  };

  class ZEM_EXPORT Builder {
   public:
    Builder() = default;
    // Returns the process's controller, creating it on the first call. The identifier is
    // accepted and not used; later calls return the same controller and change nothing.
    ZemController& build(std::string_view identifier);
  };

  // Returns the controller. REQUIRES: Builder::build was called; otherwise the process stops.
  static ZemController& shared();

  ZemController(const ZemController&) = delete;
  ZemController& operator=(const ZemController&) = delete;

  // Registers the host's listener, held weakly: the SDK never keeps it alive. An expired or
  // empty pointer removes it. Callable from any thread.
  ZemController& setStateListener(std::weak_ptr<ZemStateListener> listener);
  // Returns the registered listener if it is still alive.
  std::shared_ptr<ZemStateListener> stateListener() const;

  // Stores the debug-mode flag (kept and read back; nothing depends on it).
  ZemController& setDebugMode(bool enabled);
  // Stores whether presence is restarted when the application launches.
  ZemController& setBootAutoScan(bool isStartAfterBoot);
  // Stores each given notification text; an absent one keeps what is stored.
  ZemController& initNotificationData(std::optional<std::string> scanningNotificationTitle,
                                      std::optional<std::string> scanningNotificationMessage,
                                      std::optional<std::string> proximityNotificationTitle,
                                      std::optional<std::string> proximityNotificationMessage);
  // Stores the backend origin ("https://host[:port]", a trailing "/" allowed) the SDK talks to
  // from now on; an empty text restores the built-in one. Anything else (another scheme, no host,
  // a port outside 1 to 65535, a path, a query) is refused: the origin in use stays, and a line
  // on standard output and in the log says why.
  ZemController& setBackendOrigin(std::string origin);

  // Stores the path of a PEM file of certificate authorities trusted for the backend in addition
  // to the system's; an empty text trusts the system's alone. Peers are always verified.
  ZemController& setTrustedCaFile(std::string path);

  // Writes the date of the last region entry (or "nil") to standard output.
  void printInsideRegionDebugLog();

  // --- Session and presence ---

  // Opens the local store and stores the backend credentials. Returns false, storing nothing,
  // when the store cannot be opened, when the API key is not 24 and the refresh token not 64
  // user-perceived characters long, or when either holds a control character (U+0000 to U+001F,
  // DEL). Credentials other than the stored ones end the previous user's access token. Also
  // returns false when the new credentials cannot be stored (a full or read-only disk): the
  // previous user's are then removed, or, where even that fails, never sent again. Runs on the
  // caller's thread.
  bool initSession(std::string_view apiKey, std::string_view refreshToken);

  // Records that the host started presence, then starts presence detection. The result tells
  // whether scanning began, or why not (no session stored, a missing permission, no network,
  // ...).
  std::future<ZemConnectionState> startPresence(
      std::function<void(ZemConnectionState)> completion = {});
  // Records that the host stopped presence, then stops detection and every start in progress.
  std::future<void> stopPresence(std::function<void()> completion = {});
  // Stops presence as stopPresence does, then deletes the stored credentials, unless the host
  // opened a session with initSession after calling logout. Credentials that cannot be deleted
  // are never sent again and the log says so. The stored records, the options and the logs stay.
  std::future<void> logout(std::function<void()> completion = {});

  // The options the application was launched with; the SDK does not consult them.
  using LaunchOptions = std::map<std::string, std::string>;
  // Restarts presence in the background when boot auto-scan is on and the host's last presence
  // call was a start. Returns at once.
  void bootstrapOnLaunch(const std::optional<LaunchOptions>& launchOptions = std::nullopt);

  // --- Records ---

  // Returns the stored validated events, in stored order; an empty list when none or when the
  // store cannot be read.
  std::future<std::vector<PresenceProofResponseDto>> getValidationRecords(
      std::function<void(std::vector<PresenceProofResponseDto>)> completion = {});
  // Deletes every stored event. Returns whether that succeeded; after a success the listener's
  // onValidationRecordsChanged receives the empty list. Runs on the caller's thread.
  bool deleteFromDatabase();

  // --- Permissions ---

  // Whether location at all times, Bluetooth and notifications are all granted.
  std::future<bool> areAllPermissionsGranted(std::function<void(bool)> completion = {});
  // The first missing permission, in the order "LOCATION_ALWAYS", "BLUETOOTH", "NOTIFICATIONS";
  // no value when all are granted.
  std::future<std::optional<std::string>> getMissingPermission(
      std::function<void(std::optional<std::string>)> completion = {});

  // --- Diagnostics ---

  // Requests a nonce from the backend in the background and logs it. Returns at once.
  void getNonce();

  ~ZemController();

 private:
  friend class ZemControllerAccess;
  ZemController();

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zem
