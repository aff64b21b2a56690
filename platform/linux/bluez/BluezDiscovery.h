#pragma once

#include <string>

#include "platform/linux/bluez/BluezRadio.h"
#include "runtime/Timer.h"

namespace zem::platform::bluez {

// The one discovery session of this process. BlueZ allows one per D-Bus connection and merges
// the filters of all its clients, so every user of discovery (the central's scans, beacon
// ranging and monitoring) shares this one, counted: discovery runs on the adapter in use while
// anyone holds it and the adapter is powered, with the filter {Transport: "le", DuplicateData:
// true}, and stops when the last holder lets go. Users filter the results themselves.
//
// The session is kept: a failed SetDiscoveryFilter or StartDiscovery is tried again after a
// back-off (kFirstRetryDelay, doubling up to kMaxRetryDelay; after InProgress, which means BlueZ
// still holds a session of this process, that session is stopped first), and a session that ends
// under it (the adapter stops discovering or is switched off, BlueZ restarts, another adapter
// takes over) is started again. Runs on the radio's executor only.
class BluezDiscovery final : public BluezRadio::Listener {
 public:
  static constexpr std::chrono::seconds kFirstRetryDelay{1};
  static constexpr std::chrono::seconds kMaxRetryDelay{30};

  explicit BluezDiscovery(BluezRadio& radio);
  ~BluezDiscovery() override;

  void acquire();
  // REQUIRES: balanced with acquire().
  void release();
  int holders() const { return holders_; }
  // Whether BlueZ is discovering for this process now.
  bool running() const { return running_; }

  void adapterChanged() override;

 private:
  // Moves BlueZ towards what the holders want, one call at a time.
  void reconcile();
  void start(const std::string& path);
  void stop(const std::string& path);
  void failed(const char* method, const std::string& path, const sdbus::Error& error);
  void cancelRetry();

  // The adapter in use and whether it is powered.
  struct AdapterState {
    std::string path;
    bool powered = false;
    friend bool operator==(const AdapterState&, const AdapterState&) = default;
  };

  BluezRadio& radio_;
  int holders_ = 0;
  bool running_ = false;
  // Whether the adapter was seen discovering since this session started: only then does its
  // stopping mean the session ended.
  bool seenDiscovering_ = false;
  bool pending_ = false;
  // A StopDiscovery of this process is out: the adapter stops discovering because it was asked.
  bool stopping_ = false;
  bool stopFirst_ = false;
  std::string runningOn_;
  runtime::Timer retryTimer_;
  bool retryArmed_ = false;
  AdapterState failedWith_;
  runtime::SdkClock::duration retryDelay_ = kFirstRetryDelay;
};

}  // namespace zem::platform::bluez
