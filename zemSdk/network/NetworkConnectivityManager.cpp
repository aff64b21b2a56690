#include "zemSdk/network/NetworkConnectivityManager.h"

#include <boost/asio/post.hpp>
#include <cstdlib>

#include "zem/platform/Platform.h"

namespace zem {

NetworkConnectivityManager::NetworkConnectivityManager(platform::NetworkPathMonitor& monitor,
                                                       runtime::Runtime& runtime)
    : state_(std::make_shared<State>(runtime.makeStrand())) {
  state_->isConnected = monitor.currentPath().status == platform::NetworkPathStatus::satisfied;
  monitor.setPathUpdateHandler(
      [weak = std::weak_ptr<State>(state_)](const platform::NetworkPath& path) {
        if (auto s = weak.lock()) s->apply(path.status == platform::NetworkPathStatus::satisfied);
      });
  // Updates are posted straight onto the strand, so they are applied in delivery order.
  monitor.start([strand = state_->strand](std::function<void()> job) {
    boost::asio::post(strand, std::move(job));
  });
}

NetworkConnectivityManager& NetworkConnectivityManager::shared() {
  static NetworkConnectivityManager* instance = [] {
    auto monitor = platform::currentPlatform().networkPathMonitor;
    if (!monitor) std::abort();  // the platform bundle always carries one once completed
    // The monitor lives as long as this never-destroyed instance.
    static auto keep = monitor;
    return new NetworkConnectivityManager(*monitor, runtime::Runtime::shared());
  }();
  return *instance;
}

void NetworkConnectivityManager::State::apply(bool connected) {
  isConnected = connected;
  auto order = std::exchange(waitingOrder, {});
  // A waiter cancelled meanwhile is no longer parked; resume() skips it.
  for (auto id : order)
    waitingContinuations.resume(id, connected);
}

void NetworkConnectivityManager::updateStatus(bool isConnected) {
  boost::asio::post(state_->strand, [weak = std::weak_ptr<State>(state_), isConnected] {
    if (auto s = weak.lock()) s->apply(isConnected);
  });
}

boost::asio::awaitable<bool> NetworkConnectivityManager::waitForStatus() {
  auto s = state_;
  const std::uint64_t id = s->nextId++;
  // The check and the registration run in one step on the strand, so no update comes between.
  // Named, not a temporary inside co_await: g++ 12 destroys such temporaries twice.
  auto registerWaiter = [s, id] {
    if (s->isConnected) {
      s->waitingContinuations.resume(id, true);
    } else {
      s->waitingOrder.push_back(id);
    }
  };
  co_return co_await s->waitingContinuations.wait(id, boost::asio::use_awaitable,
                                                  std::move(registerWaiter));
}

}  // namespace zem
