#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <string>

#include "runtime/ZemError.h"
#include "zemSdk/network/CredentialStore.h"

namespace zem {

class NetworkManager;

// Renews the access token with the stored refresh token: one refresh at a time, shared by every
// caller that asks while it runs, at most `maxRefreshFailures` refresh requests per run. Its
// operations run one at a time on its own strand.
class TokenRefresher {
 public:
  class RefreshError final : public ZemError {
   public:
    enum class Case { noRefreshToken, failedAfterRetries };
    explicit RefreshError(Case c)
        : ZemError(c == Case::noRefreshToken ? "noRefreshToken" : "failedAfterRetries"), case_(c) {}
    Case kind() const { return case_; }

   private:
    Case case_;
  };

  static constexpr std::int64_t maxRefreshFailures = 3;

  TokenRefresher(boost::asio::any_io_executor strand, NetworkManager& network,
                 std::shared_ptr<CredentialStore> credentials);
  TokenRefresher(const TokenRefresher&) = delete;
  TokenRefresher& operator=(const TokenRefresher&) = delete;

  // Returns the new access token, after storing it; joins the refresh in flight if there is one.
  // The token is stored only while the refresh token it was obtained with is still the stored
  // one. Throws RefreshError, the NetworkError of the refresh request, or the encoder's error;
  // throws CancellationError at once when the calling task is cancelled, while the refresh goes
  // on for the other callers.
  boost::asio::awaitable<std::string> refreshAccessToken();

 private:
  struct Flight;

  boost::asio::awaitable<std::string> joinOrStart();
  // Starts `flight`'s refresh run; its outcome goes to every waiter still parked.
  void run(std::shared_ptr<Flight> flight);
  boost::asio::awaitable<std::string> performRefresh();

  boost::asio::any_io_executor strand_;
  NetworkManager& network_;
  std::shared_ptr<CredentialStore> credentials_;
  // The refresh in flight; read and written on strand_ only.
  std::shared_ptr<Flight> currentRefreshTask_;
  std::uint64_t nextWaiter_ = 0;
};

}  // namespace zem
