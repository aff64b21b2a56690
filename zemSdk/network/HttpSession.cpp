#include "zemSdk/network/HttpSession.h"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <optional>

#include "runtime/AsciiCase.h"
#include "zemSdk/network/HttpClientError.h"

namespace zem {
namespace {
namespace asio = boost::asio;
using platform::HttpRequest;
using platform::HttpResponse;
using Signature = void(std::exception_ptr, HttpResponse);

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  return s;
}

// The media type of a Content-Type or Accept entry, without parameters (compare case-blind).
std::string_view mediaType(std::string_view value) {
  return trim(value.substr(0, value.find(';')));
}

bool cancelled(const asio::cancellation_state& state) {
  return state.cancelled() != asio::cancellation_type::none;
}

bool accepts(std::string_view accepted, std::string_view actual) {
  if (accepted == "*/*" || runtime::equalsIgnoringAsciiCase(accepted, actual)) return true;
  const auto slash = accepted.find('/');
  return slash != std::string_view::npos && accepted.substr(slash) == "/*" &&
         actual.size() > slash &&
         runtime::equalsIgnoringAsciiCase(accepted.substr(0, slash + 1),
                                          actual.substr(0, slash + 1));
}

// Calls `f` with each media type listed in an Accept value; stops when it returns true.
template <typename F>
bool anyAccepted(std::string_view acceptText, F f) {
  while (!acceptText.empty()) {
    const auto comma = acceptText.find(',');
    if (f(mediaType(acceptText.substr(0, comma)))) return true;
    acceptText =
        comma == std::string_view::npos ? std::string_view() : acceptText.substr(comma + 1);
  }
  return false;
}

void validate(const HttpResponse& response, const HttpRequest& request) {
  if (response.status < 200 || response.status > 299)
    throw HttpClientError::statusValidation(response.status);
  if (response.body.empty()) return;
  const std::string* acceptHeader = request.header("Accept");
  const std::string_view acceptText = acceptHeader ? std::string_view(*acceptHeader) : "*/*";
  const std::string* contentType = response.header("Content-Type");
  if (!contentType) {
    if (anyAccepted(acceptText, [](std::string_view a) { return a == "*/*"; })) return;
    throw HttpClientError::missingContentType(std::string(acceptText));
  }
  const auto actual = mediaType(*contentType);
  if (anyAccepted(acceptText, [&](std::string_view a) { return accepts(a, actual); })) return;
  throw HttpClientError::unacceptableContentType(runtime::asciiLowered(actual),
                                                 std::string(acceptText));
}
}  // namespace

HttpSession::HttpSession(boost::asio::any_io_executor queue,
                         std::shared_ptr<platform::HttpTransport> transport,
                         std::vector<std::shared_ptr<RequestAdapter>> adapters,
                         std::vector<std::shared_ptr<RequestRetrier>> retriers)
    : queue_(std::move(queue)),
      transport_(std::move(transport)),
      adapters_(std::move(adapters)),
      retriers_(std::move(retriers)) {}

asio::awaitable<HttpResponse> HttpSession::send(HttpRequest request, Describe describe) {
  return asio::co_spawn(queue_, perform(std::move(request), std::move(describe)),
                        asio::use_awaitable);
}

asio::awaitable<HttpResponse> HttpSession::transmit(const HttpRequest& request) {
  // The transport reads the request before `send` returns.
  return asio::async_initiate<const asio::use_awaitable_t<>, Signature>(
      [transport = transport_, &request](auto handler) {
        auto waiting = std::make_shared<decltype(handler)>(std::move(handler));
        auto slot = asio::get_associated_cancellation_slot(*waiting);
        const auto id =
            transport->send(request, [waiting](std::exception_ptr e, HttpResponse r) mutable {
              auto ex = asio::get_associated_executor(*waiting);
              asio::dispatch(ex, [waiting, e = std::move(e), r = std::move(r)]() mutable {
                auto s = asio::get_associated_cancellation_slot(*waiting);
                if (s.is_connected()) s.clear();
                std::move (*waiting)(std::move(e), std::move(r));
              });
            });
        // The transport completes on its own executor and hops to the session's queue, where
        // this runs, so the slot is never cleared while it is being assigned. Cancelling makes
        // the transport complete with its cancellation error.
        if (slot.is_connected()) {
          slot.assign([transport, id](asio::cancellation_type) { transport->cancel(id); });
        }
      },
      asio::use_awaitable);
}

asio::awaitable<RequestRetrier::Decision> HttpSession::askRetriers(
    const HttpRequest& attempt, std::int64_t retryCount,
    const std::optional<HttpResponse>& response, std::exception_ptr error) {
  auto decision = RequestRetrier::Decision::doNotRetry();
  for (const auto& retrier : retriers_) {
    // A named value: g++ 12 destroys a braced temporary inside a co_await expression twice.
    RequestRetrier::Attempt state{retryCount, response};
    decision = co_await retrier->retry(attempt, std::move(state), error);
    if (decision.kind != RequestRetrier::Decision::Kind::doNotRetry) break;
  }
  co_return decision;
}

asio::awaitable<HttpResponse> HttpSession::perform(HttpRequest request, Describe describe) {
  // Cancellation is seen through the cancellation state and the errors of what is awaited (a
  // cancelled hook fails at once), never as a throw in the middle of a hook.
  co_await asio::this_coro::throw_if_cancelled(false);
  for (std::int64_t retryCount = 0;; ++retryCount) {
    if (cancelled(co_await asio::this_coro::cancellation_state))
      throw HttpClientError::explicitlyCancelled();

    HttpRequest attempt = request;
    attempt.headers.reserve(request.headers.size() + adapters_.size());
    std::exception_ptr adapterError;
    try {
      for (const auto& adapter : adapters_) {
        // A named value: g++ 12 destroys a temporary inside a co_await expression twice.
        auto adapting = adapter->adapt(std::move(attempt));
        attempt = co_await std::move(adapting);
      }
    } catch (...) {
      adapterError = std::current_exception();
    }
    if (adapterError) throw HttpClientError::adapterFailed(adapterError);
    if (retryCount == 0 && describe) describe(attempt);

    std::optional<HttpResponse> response;
    std::exception_ptr error;
    try {
      response = co_await transmit(attempt);
      validate(*response, attempt);
      co_return std::move(*response);
    } catch (const HttpClientError&) {
      error = std::current_exception();
    } catch (const platform::HttpTransportError& e) {
      error = e.code() == platform::HttpTransportError::Code::cancelled
                  ? std::make_exception_ptr(HttpClientError::explicitlyCancelled())
                  : std::make_exception_ptr(HttpClientError::transport(std::current_exception()));
    }
    if (cancelled(co_await asio::this_coro::cancellation_state))
      throw HttpClientError::explicitlyCancelled();

    auto asking = askRetriers(attempt, retryCount, response, error);
    const auto decision = co_await std::move(asking);
    // A retrier waiting for a token refresh ends at once when the caller is cancelled.
    if (cancelled(co_await asio::this_coro::cancellation_state))
      throw HttpClientError::explicitlyCancelled();
    switch (decision.kind) {
      case RequestRetrier::Decision::Kind::retry:
        continue;
      case RequestRetrier::Decision::Kind::doNotRetryWithError:
        throw HttpClientError::retryFailed(decision.error, error);
      case RequestRetrier::Decision::Kind::doNotRetry:
        std::rethrow_exception(error);
    }
  }
}

}  // namespace zem
