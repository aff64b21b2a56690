#include "platform/linux/bluez/BluezDiscovery.h"

#include <algorithm>
#include <map>

#include "platform/linux/bluez/BluezNames.h"

namespace zem::platform::bluez {

BluezDiscovery::BluezDiscovery(BluezRadio& radio) : radio_(radio), retryTimer_(radio.executor()) {
  radio_.addListener(this);
}

BluezDiscovery::~BluezDiscovery() {
  radio_.removeListener(this);
}

void BluezDiscovery::acquire() {
  ++holders_;
  reconcile();
}

void BluezDiscovery::release() {
  if (holders_ > 0) --holders_;
  reconcile();
}

void BluezDiscovery::adapterChanged() {
  const auto* adapter = radio_.adapter();
  const AdapterState now{adapter ? adapter->path : std::string(), adapter && adapter->powered};
  if (retryArmed_ && now != failedWith_) {
    // What made BlueZ refuse may be gone with the adapter it was about: try at once.
    cancelRetry();
  }
  if (running_ && now.path == runningOn_ && now.powered) {
    if (adapter->discovering) {
      seenDiscovering_ = true;
    } else if (seenDiscovering_ && !stopping_) {
      // BlueZ reports an adapter discovering for as long as any session lasts: this one is gone.
      radio_.log() << "[ZEM][BlueZ] discovery on " << runningOn_
                   << " ended without being stopped: starting it again\n";
      running_ = false;
    }
  }
  reconcile();
}

void BluezDiscovery::cancelRetry() {
  retryTimer_.invalidate();
  retryArmed_ = false;
  retryDelay_ = kFirstRetryDelay;
}

void BluezDiscovery::failed(const char* method, const std::string& path,
                            const sdbus::Error& error) {
  pending_ = false;
  // BlueZ still holds a session of this process that this one does not know of.
  stopFirst_ = error.getName() == "org.bluez.Error.InProgress";
  radio_.log() << "[ZEM][BlueZ] " << method << " on " << path << " failed (" << error.getName()
               << (error.getMessage().empty() ? "" : ": " + error.getMessage())
               << "): trying again in "
               << std::chrono::duration_cast<std::chrono::seconds>(retryDelay_).count() << " s\n";
  const auto* adapter = radio_.adapter();
  failedWith_ = {adapter ? adapter->path : std::string(), adapter && adapter->powered};
  retryArmed_ = true;
  retryTimer_.expiresAfter(retryDelay_);
  retryDelay_ = std::min<runtime::SdkClock::duration>(retryDelay_ * 2, kMaxRetryDelay);
  retryTimer_.asyncWait([this](const boost::system::error_code& ec) {
    if (ec) return;
    retryArmed_ = false;
    reconcile();
  });
}

void BluezDiscovery::start(const std::string& path) {
  pending_ = true;
  if (stopFirst_) {
    stopFirst_ = false;
    radio_.call(path, kAdapterInterface, "StopDiscovery", nullptr,
                [this](sdbus::MethodReply*, const sdbus::Error*) {
                  pending_ = false;
                  reconcile();
                });
    return;
  }
  // The filter goes first: BlueZ applies it when discovery starts, and DuplicateData is given
  // explicitly because its default differs between BlueZ versions.
  radio_.call(
      path, kAdapterInterface, "SetDiscoveryFilter",
      [](sdbus::MethodCall& m) {
        m << std::map<std::string, sdbus::Variant>{{"Transport", sdbus::Variant(std::string("le"))},
                                                   {"DuplicateData", sdbus::Variant(true)}};
      },
      [this, path](sdbus::MethodReply*, const sdbus::Error* error) {
        if (error) {
          failed("SetDiscoveryFilter", path, *error);
          return;
        }
        radio_.call(path, kAdapterInterface, "StartDiscovery", nullptr,
                    [this, path](sdbus::MethodReply*, const sdbus::Error* error) {
                      if (error) {
                        failed("StartDiscovery", path, *error);
                        return;
                      }
                      pending_ = false;
                      running_ = true;
                      runningOn_ = path;
                      retryDelay_ = kFirstRetryDelay;
                      const auto* adapter = radio_.adapter();
                      seenDiscovering_ = adapter && adapter->path == path && adapter->discovering;
                      reconcile();
                    });
      });
}

void BluezDiscovery::stop(const std::string& path) {
  pending_ = true;
  stopping_ = true;
  radio_.call(path, kAdapterInterface, "StopDiscovery", nullptr,
              [this](sdbus::MethodReply*, const sdbus::Error*) {
                pending_ = false;
                stopping_ = false;
                running_ = false;
                reconcile();
              });
}

void BluezDiscovery::reconcile() {
  if (pending_) return;
  const auto* adapter = radio_.adapter();
  const bool usable = adapter && adapter->powered;
  if (running_ && (!usable || adapter->path != runningOn_)) {
    // BlueZ ended the session of an adapter switched off or removed; one left on an adapter that
    // is still on but no longer in use is ended here.
    if (const auto* old = radio_.objects().adapter(runningOn_); old && old->powered) {
      stop(runningOn_);
      return;
    }
    running_ = false;
  }
  const bool wanted = holders_ > 0 && usable;
  if (wanted && !running_ && !retryArmed_) {
    start(adapter->path);
  } else if (!wanted && running_) {
    stop(runningOn_);
  } else if (!wanted && retryArmed_) {
    cancelRetry();
  }
}

}  // namespace zem::platform::bluez
