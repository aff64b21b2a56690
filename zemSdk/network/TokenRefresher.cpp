#include "zemSdk/network/TokenRefresher.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <vector>

#include "runtime/ParkedCompletions.h"
#include "zemSdk/network/NetworkError.h"
#include "zemSdk/network/NetworkManager.h"
#include "zemSdk/text/ControlCharacters.h"

namespace zem {
namespace asio = boost::asio;

// One refresh run and the callers waiting for its outcome, each parked under its own number so
// that its cancellation ends its wait alone.
struct TokenRefresher::Flight {
  explicit Flight(asio::any_io_executor strand) : waiters(std::move(strand)) {}

  runtime::ParkedCompletions<std::uint64_t, std::string> waiters;
  std::vector<std::uint64_t> waiting;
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
  const bool starting = !flight;
  if (starting) flight = currentRefreshTask_ = std::make_shared<Flight>(strand_);
  const auto waiter = nextWaiter_++;
  flight->waiting.push_back(waiter);
  // The run starts once its first waiter is parked, and belongs to no caller: a caller that goes
  // away does not end it for the others. Named values: g++ 12 destroys a temporary inside a
  // co_await expression twice.
  auto startRun = [this, flight, starting] {
    if (starting) run(flight);
  };
  auto outcome = flight->waiters.wait(waiter, asio::use_awaitable, std::move(startRun));
  co_return co_await std::move(outcome);
}

void TokenRefresher::run(std::shared_ptr<Flight> flight) {
  asio::co_spawn(strand_, performRefresh(),
                 [this, flight](std::exception_ptr error, std::string token) {
                   if (currentRefreshTask_ == flight) currentRefreshTask_.reset();
                   if (error) {
                     flight->waiters.failAll(error);
                     return;
                   }
                   // A waiter cancelled meanwhile is no longer parked and is skipped.
                   for (auto waiter : flight->waiting)
                     flight->waiters.resume(waiter, token);
                 });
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
      // A token holding control characters would break the header line it is sent in: the reply
      // counts as one the decoder rejected, and the token is never stored.
      if (!holdsControlCharacter(reply.idToken)) {
        // The session may have been cleared or replaced while the request ran: the token then
        // belongs to no session and is not stored.
        credentials_->storeRefreshedAccessToken(refreshToken, reply.idToken);
        co_return reply.idToken;
      }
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
