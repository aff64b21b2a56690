#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/strand.hpp>
#include <cstdint>
#include <deque>
#include <memory>

#include "runtime/ParkedCompletions.h"
#include "runtime/Runtime.h"
#include "zem/platform/NetworkPathMonitor.h"

namespace zem {

// Knows whether the device has a usable network path, and lets a caller wait until it knows.
// Its state lives on its own strand: path updates are applied there, one at a time, in the order
// the monitor delivered them; `waitForStatus()` may be awaited from any executor.
class NetworkConnectivityManager {
 public:
  // Reads `monitor`'s current path, then starts it with updates delivered to this manager's
  // strand. The monitor is never cancelled; updates arriving after this manager is gone are
  // dropped.
  NetworkConnectivityManager(platform::NetworkPathMonitor& monitor, runtime::Runtime& runtime);
  NetworkConnectivityManager(const NetworkConnectivityManager&) = delete;
  NetworkConnectivityManager& operator=(const NetworkConnectivityManager&) = delete;

  // Returns the process-wide instance on the installed platform's monitor, created on first use.
  static NetworkConnectivityManager& shared();

  // Returns true at once when the last path seen was satisfied; otherwise waits for the next path
  // update and returns whether it is satisfied. Throws CancellationError only when the calling
  // task is cancelled.
  boost::asio::awaitable<bool> waitForStatus();

  // Applies one path update: stores it and releases every waiter, in the order they began
  // waiting, with it. Internal; the monitor's updates come through here.
  void updateStatus(bool isConnected);

 private:
  struct State {
    explicit State(boost::asio::any_io_executor s) : strand(s), waitingContinuations(s) {}
    void apply(bool connected);

    boost::asio::any_io_executor strand;
    bool isConnected = false;
    runtime::ParkedCompletions<std::uint64_t, bool> waitingContinuations;
    std::deque<std::uint64_t> waitingOrder;
    std::atomic<std::uint64_t> nextId{0};
  };

  std::shared_ptr<State> state_;
};

}  // namespace zem
