#pragma once

#include <string>

#include "platform/linux/bluez/BluezRadio.h"

namespace zem::platform::bluez {

// The one discovery session of this process. BlueZ allows one per D-Bus connection and merges
// the filters of all its clients, so every user of discovery (the central's scans, beacon
// ranging and monitoring) shares this one, counted: discovery runs on the adapter while anyone
// holds it and the adapter is powered, with the filter {Transport: "le", DuplicateData: true}, and
// stops when the last holder lets go. Users filter the results themselves.
// Runs on the radio's executor only.
class BluezDiscovery final : public BluezRadio::Listener {
 public:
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

  BluezRadio& radio_;
  int holders_ = 0;
  bool running_ = false;
  bool pending_ = false;
  std::string runningOn_;
};

}  // namespace zem::platform::bluez
