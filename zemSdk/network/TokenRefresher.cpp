#include "zemSdk/network/TokenRefresher.h"

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <vector>

#include "zemSdk/network/NetworkError.h"
#include "zemSdk/network/NetworkManager.h"

namespace zem {
namespace asio = boost::asio;

struct TokenRefresher::Flight {
  using Handler = asio::any_completion_handler<void(std::exception_ptr, std::string)>;
  std::vector<Handler> waiters;
};

TokenRefresher::TokenRefresher(asio::any_io_executor strand, NetworkManager& network,
                               std::shared_ptr<CredentialStore> credentials)
    : strand_(std::move(strand)), network_(network), credentials_(std::move(credentials)) {}

asio::awaitable<std::string> TokenRefresher::refreshAccessToken() {
  auto onStrand = asio::co_spawn(strand_, joinOrStart(), asio::use_awaitable);
  co_return co_await std::move(onStrand);
}

asio::awaitable<std::string> TokenRefresher::joinOrStart() {
  auto flight = currentRefreshTask_;
  if (!flight) {
    flight = currentRefreshTask_ = std::make_shared<Flight>();
    // The run belongs to no caller: a caller that goes away does not end it for the others.
    asio::co_spawn(strand_, performRefresh(),
                   [this, flight](std::exception_ptr error, std::string token) {
                     if (currentRefreshTask_ == flight) currentRefreshTask_.reset();
                     auto waiters = std::move(flight->waiters);
                     for (auto& waiter : waiters) {
                       auto ex = asio::get_associated_executor(waiter);
                       asio::dispatch(ex, [h = std::move(waiter), error, token]() mutable {
                         std::move(h)(error, token);
                       });
                     }
                   });
  }
  // Parked on the strand while the run is in flight, so the strand stays free for others to join.
  // The initiation is a named value: g++ 12 destroys a temporary inside a co_await expression
  // twice.
  auto park = [flight](auto handler) { flight->waiters.emplace_back(std::move(handler)); };
  auto outcome =
      asio::async_initiate<const asio::use_awaitable_t<>, void(std::exception_ptr, std::string)>(
          std::move(park), asio::use_awaitable);
  co_return co_await std::move(outcome);
}

asio::awaitable<std::string> TokenRefresher::performRefresh() {
  const auto refreshToken = credentials_->refreshToken();
  if (refreshToken.empty()) throw RefreshError(RefreshError::Case::noRefreshToken);
  std::int64_t failures = 0;
  for (;;) {
    try {
      // A named value: g++ 12 destroys a braced temporary inside a co_await expression twice.
      Endpoint::Refresh endpoint{refreshToken};
      auto reply = co_await network_.request(std::move(endpoint));
      credentials_->setAccessToken(reply.idToken);
      co_return reply.idToken;
    } catch (const NetworkError& e) {
      if (e.kind() != NetworkError::Case::unauthorized &&
          e.kind() != NetworkError::Case::decodingFailed)
        throw;
    }
    if (++failures >= maxRefreshFailures)
      throw RefreshError(RefreshError::Case::failedAfterRetries);
  }
}

}  // namespace zem
