#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zem/Export.h"
#include "zem/PresenceProofResponseDto.h"
#include "zem/ZemPresenceState.h"

namespace zem {

// The one object through which a host drives the SDK. Build it once with
// `ZemController::Builder().build(identifier)`, reach it afterwards through
// `ZemController::shared()`, and configure it with the chainable options. No operation throws.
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
  // Stores the backend origin ("https://host[:port]") the SDK talks to from now on; an empty
  // text restores the built-in one.
  ZemController& setBackendOrigin(std::string origin);

  // Writes the date of the last region entry (or "nil") to standard output.
  void printInsideRegionDebugLog();

  ~ZemController();

 private:
  friend class ZemControllerAccess;
  ZemController();

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zem
