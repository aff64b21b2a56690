#include "zemSdk/network/HttpSession.h"

#include <algorithm>
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <optional>

#include "zemSdk/network/HttpClientError.h"
#include "zemSdk/runtime/Task.h"

namespace zem {
namespace {
namespace asio = boost::asio;
using platform::HttpRequest;
using platform::HttpResponse;
using Signature = void(std::exception_ptr, HttpResponse);
using Handler = asio::any_completion_handler<Signature>;

std::string trimLower(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The media type of a Content-Type or Accept entry, without parameters.
std::string mediaType(std::string_view value) {
  return trimLower(value.substr(0, value.find(';')));
}

bool accepts(const std::string& accepted, const std::string& actual) {
  if (accepted == "*/*" || accepted == actual) return true;
  const auto slash = accepted.find('/');
  return slash != std::string::npos && accepted.compare(slash, std::string::npos, "/*") == 0 &&
         actual.compare(0, slash + 1, accepted, 0, slash + 1) == 0;
}

void validate(const HttpResponse& response, const HttpRequest& request) {
  if (response.status < 200 || response.status > 299)
    throw HttpClientError::statusValidation(response.status);
  if (response.body.empty()) return;
  const std::string acceptText = request.header("Accept") ? *request.header("Accept") : "*/*";
  std::vector<std::string> accepted;
  std::string_view rest = acceptText;
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    accepted.push_back(mediaType(rest.substr(0, comma)));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  const std::string* contentType = response.header("Content-Type");
  if (!contentType) {
    if (std::find(accepted.begin(), accepted.end(), "*/*") != accepted.end()) return;
    throw HttpClientError::missingContentType(acceptText);
  }
  const auto actual = mediaType(*contentType);
  for (const auto& a : accepted) {
    if (accepts(a, actual)) return;
  }
  throw HttpClientError::unacceptableContentType(actual, acceptText);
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
  // Named values: g++ 12 destroys a temporary inside a co_await expression twice.
  auto onQueue =
      asio::co_spawn(queue_, perform(std::move(request), std::move(describe)), asio::use_awaitable);
  co_return co_await std::move(onQueue);
}

asio::awaitable<HttpResponse> HttpSession::transmit(const HttpRequest& request) {
  return asio::async_initiate<const asio::use_awaitable_t<>, Signature>(
      [transport = transport_](auto handler, HttpRequest req) {
        auto state = std::make_shared<std::optional<Handler>>();
        state->emplace(std::move(handler));
        auto ex = asio::get_associated_executor(**state);
        auto slot = asio::get_associated_cancellation_slot(**state);
        const auto id =
            transport->send(std::move(req), [state, ex](std::exception_ptr e, HttpResponse r) {
              asio::dispatch(ex, [state, e = std::move(e), r = std::move(r)]() mutable {
                if (!*state) return;
                Handler h(std::move(**state));
                state->reset();
                auto s = asio::get_associated_cancellation_slot(h);
                if (s.is_connected()) s.clear();
                std::move(h)(std::move(e), std::move(r));
              });
            });
        // The transport completes on its own executor and hops here, so the slot is never
        // cleared while it is being assigned.
        if (slot.is_connected()) {
          slot.assign([transport, id](asio::cancellation_type) { transport->cancel(id); });
        }
      },
      asio::use_awaitable, request);
}

asio::awaitable<HttpResponse> HttpSession::perform(HttpRequest request, Describe describe) {
  // Cancellation is seen through isCancelled() and the transport's own error, never as a throw
  // in the middle of a hook.
  co_await asio::this_coro::throw_if_cancelled(false);
  for (std::int64_t retryCount = 0;; ++retryCount) {
    if (co_await runtime::isCancelled()) throw HttpClientError::explicitlyCancelled();

    HttpRequest attempt = request;
    std::exception_ptr adapterError;
    for (const auto& adapter : adapters_) {
      try {
        attempt = co_await adapter->adapt(std::move(attempt));
      } catch (...) {
        adapterError = std::current_exception();
        break;
      }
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
    if (co_await runtime::isCancelled()) throw HttpClientError::explicitlyCancelled();

    auto decision = RequestRetrier::Decision::doNotRetry();
    for (const auto& retrier : retriers_) {
      // A named value: g++ 12 destroys a braced temporary inside a co_await expression twice.
      RequestRetrier::Attempt state{retryCount, response};
      decision = co_await retrier->retry(attempt, std::move(state), error);
      if (decision.kind != RequestRetrier::Decision::Kind::doNotRetry) break;
    }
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
