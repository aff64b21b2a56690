#include "platform/linux/BeastHttpTransport.h"

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http.hpp>
#include <deque>
#include <map>
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

#include "platform/HttpsUrl.h"
#include "platform/linux/ConnectionPool.h"
#include "platform/linux/HttpsConnection.h"
#include "platform/linux/TlsClientContext.h"
#include "platform/linux/TransportFailure.h"
#include "runtime/RealWork.h"
#include "runtime/Serial.h"
#include "runtime/Timer.h"

namespace zem::platform {
namespace {
namespace asio = boost::asio;
namespace http = boost::beast::http;
using Code = HttpTransportError::Code;
using BodilessMessage = http::request<http::empty_body>;
using BodyMessage = http::request<http::string_body>;

// The longest response head (status line and header fields) taken.
constexpr std::uint32_t kMaxHeadBytes = 16 * 1024;

// When a request on the wire times out: on the SDK clock, which a simulation holds still while
// real I/O is in flight, and in real time, which nothing holds.
struct Deadline {
  runtime::SdkClock::time_point sdk;
  std::chrono::steady_clock::time_point real;
};

// Whether `c` may stand in a token (a method or a header name).
bool isTokenCharacter(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isToken(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), isTokenCharacter);
}

// Whether `request` can go on the wire as it is: a method and header names that are tokens, and
// header values without a line break or NUL, which would end the line and let what follows it
// pass for a header or a request of its own.
bool isSendable(const HttpRequest& request) {
  return isToken(request.method) &&
         std::all_of(request.headers.begin(), request.headers.end(), [](const HttpHeader& h) {
           return isToken(h.name) &&
                  h.value.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
         });
}

// True when `request` goes out with a body: it has one, or its method says its length even when
// it is zero.
bool hasBody(const HttpRequest& request) {
  return !request.body.empty() || request.method == "POST" || request.method == "PUT" ||
         request.method == "PATCH";
}

template <typename Body>
http::request<Body> wireMessage(const HttpRequest& request, const HttpsUrl& url) {
  http::request<Body> message;
  message.method_string(request.method);
  message.target(url.target);
  message.version(11);
  message.set(http::field::host, url.authority);
  for (const auto& h : request.headers)
    message.insert(h.name, h.value);
  message.keep_alive(true);
  if constexpr (std::is_same_v<Body, http::string_body>) {
    message.body() = request.body;
    message.prepare_payload();
  }
  return message;
}

HttpResponse responseFrom(http::response<http::string_body>& reply) {
  HttpResponse out;
  out.status = static_cast<int>(reply.result_int());
  out.headers.reserve(static_cast<std::size_t>(std::distance(reply.begin(), reply.end())));
  for (const auto& field : reply)
    out.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  out.body = std::move(reply.body());
  return out;
}

struct Op {
  HttpTransport::RequestId id = 0;
  // Empty when the URL is not an absolute https URL.
  std::optional<HttpsUrl> url;
  // Why the request is refused without being sent, if it is.
  std::optional<Code> refusal;
  std::string origin;
  std::variant<BodilessMessage, BodyMessage> message;
  // A GET may be sent again; anything else might have been handled already.
  bool repeatable = false;
  HttpTransport::Completion done;
  // Set when the request leaves its origin's queue and goes on the wire.
  std::optional<Deadline> deadline;
  // The connection its exchange uses now, if any.
  HttpsConnection* connection = nullptr;
  std::optional<Code> abortCode;
  bool finished = false;
  std::optional<runtime::RealWork::Guard> realWork;
};

// Makes `connection` the one `op`'s exchange uses, for `abort` to close, while it lives.
class ConnectionInUse {
 public:
  ConnectionInUse(Op& op, HttpsConnection& connection) : op_(op) { op_.connection = &connection; }
  ~ConnectionInUse() { op_.connection = nullptr; }
  ConnectionInUse(const ConnectionInUse&) = delete;
  ConnectionInUse& operator=(const ConnectionInUse&) = delete;

 private:
  Op& op_;
};

// The requests for one origin, sent one after the other.
struct OriginQueue {
  std::deque<std::shared_ptr<Op>> waiting;
  bool busy = false;
};

}  // namespace

struct BeastHttpTransport::Impl : std::enable_shared_from_this<Impl> {
  Impl(asio::any_io_executor executor, Options opts)
      : ex(opts.serialExecutor ? executor : runtime::makeStrand(executor)),
        options(std::move(opts)),
        tls(std::make_shared<TlsClientContext>(options.extraCaFile)),
        deadlines(ex),
        realDeadlines(ex) {}

  void start(std::shared_ptr<Op> op) {
    if (shutDown || op->refusal) {
      // Never inline: `send` may be running `start` itself.
      asio::post(ex, [op, code = shutDown ? Code::cancelled : *op->refusal] {
        op->done(std::make_exception_ptr(transportError(code)), {});
      });
      return;
    }
    op->realWork.emplace();
    ops.push_back(op);
    auto& queue = queues[op->origin];
    queue.waiting.push_back(std::move(op));
    next(queue);
  }

  // Sends the origin's next request unless one is on the wire. Origin queues are never removed.
  void next(OriginQueue& queue) {
    if (queue.busy || queue.waiting.empty()) return;
    auto op = std::move(queue.waiting.front());
    queue.waiting.pop_front();
    queue.busy = true;
    op->deadline = Deadline{
        runtime::SdkClock::now() +
            std::chrono::duration_cast<runtime::SdkClock::duration>(options.timeout),
        std::chrono::steady_clock::now() +
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(options.timeout)};
    armDeadlines(op->deadline->sdk, op->deadline->real);
    auto& sent = *op;
    asio::co_spawn(ex, exchange(sent),
                   [self = shared_from_this(), op = std::move(op)](std::exception_ptr error,
                                                                   HttpResponse response) {
                     self->completed(op, std::move(error), std::move(response));
                   });
  }

  // Ends `op`'s exchange and starts the origin's next one.
  void completed(const std::shared_ptr<Op>& op, std::exception_ptr error, HttpResponse response) {
    if (op->abortCode) error = std::make_exception_ptr(transportError(*op->abortCode));
    finish(op, std::move(error), std::move(response));
    auto& queue = queues[op->origin];
    queue.busy = false;
    next(queue);
  }

  // Sends `op` and reads its reply, on the origin's kept-alive connection or a new one.
  asio::awaitable<HttpResponse> exchange(Op& op) {
    const auto& key = op.origin;
    for (bool firstAttempt = true;; firstAttempt = false) {
      auto connection = pool.take(key);
      const bool reused = connection != nullptr;
      if (!reused) connection = std::make_unique<HttpsConnection>(ex, *tls);
      http::response_parser<http::string_body> parser;
      // Beast bounds neither chunk headers nor trailers: the connection's read buffer, which has
      // a maximum, does.
      parser.header_limit(kMaxHeadBytes);
      parser.body_limit(HttpTransport::maxResponseBodyBytes);
      boost::system::error_code error;
      {
        ConnectionInUse inUse(op, *connection);
        if (!reused) {
          auto opening = connection->open(op.url->host, op.url->port, pathUsable());
          co_await std::move(opening);
        }
        auto writing = std::visit(
            [&](auto& message) {
              return http::async_write(connection->stream(), message,
                                       asio::redirect_error(asio::use_awaitable, error));
            },
            op.message);
        co_await std::move(writing);
        if (!error) {
          co_await http::async_read(connection->stream(), connection->buffer(), parser,
                                    asio::redirect_error(asio::use_awaitable, error));
        }
      }
      if (op.abortCode) throw transportError(*op.abortCode);
      if (!error) {
        auto reply = parser.release();
        if (reply.keep_alive()) pool.keep(key, std::move(connection));
        co_return responseFrom(reply);
      }
      // The server closed the kept-alive connection as it was reused: once more on a new one.
      if (reused && firstAttempt && op.repeatable && !parser.got_some() && closedByPeer(error)) {
        continue;
      }
      throw exchangeFailure(error);
    }
  }

  std::function<bool()> pathUsable() const {
    if (!options.pathMonitor) return {};
    return [monitor = options.pathMonitor] {
      return monitor->currentPath().status == NetworkPathStatus::satisfied;
    };
  }

  // Two timers serve every request on the wire, one per clock, each armed for the earliest
  // deadline on its clock.
  void armDeadlines(runtime::SdkClock::time_point sdk, std::chrono::steady_clock::time_point real) {
    if (!sdkTimerDeadline || sdk < *sdkTimerDeadline) {
      sdkTimerDeadline = sdk;
      deadlines.expiresAt(sdk);
      deadlines.asyncWait([weak = weak_from_this()](boost::system::error_code ec) {
        if (ec) return;
        if (auto self = weak.lock()) {
          self->sdkTimerDeadline.reset();
          self->expireDue();
        }
      });
    }
    if (!realTimerDeadline || real < *realTimerDeadline) {
      realTimerDeadline = real;
      realDeadlines.expires_at(real);
      realDeadlines.async_wait([weak = weak_from_this()](boost::system::error_code ec) {
        if (ec) return;
        if (auto self = weak.lock()) {
          self->realTimerDeadline.reset();
          self->expireDue();
        }
      });
    }
  }

  // Times out every request whose deadline has passed on either clock.
  void expireDue() {
    const auto sdkNow = runtime::SdkClock::now();
    const auto realNow = std::chrono::steady_clock::now();
    std::vector<RequestId> expired;
    std::optional<Deadline> earliest;
    for (const auto& op : ops) {
      if (!op->deadline || op->abortCode) continue;
      const Deadline& d = *op->deadline;
      if (d.sdk <= sdkNow || d.real <= realNow) {
        expired.push_back(op->id);
      } else if (!earliest) {
        earliest = d;
      } else {
        earliest->sdk = std::min(earliest->sdk, d.sdk);
        earliest->real = std::min(earliest->real, d.real);
      }
    }
    for (auto id : expired)
      abort(id, Code::timedOut);
    if (earliest) armDeadlines(earliest->sdk, earliest->real);
  }

  void finish(const std::shared_ptr<Op>& op, std::exception_ptr error, HttpResponse response) {
    if (op->finished) return;
    op->finished = true;
    std::erase(ops, op);
    if (ops.empty()) {
      // Idle: nothing may keep the executor busy.
      sdkTimerDeadline.reset();
      realTimerDeadline.reset();
      deadlines.invalidate();
      realDeadlines.cancel();
    }
    op->realWork.reset();
    auto done = std::move(op->done);
    done(std::move(error), std::move(response));
  }

  void abort(RequestId id, Code code) {
    auto it = std::find_if(ops.begin(), ops.end(), [id](const auto& op) { return op->id == id; });
    if (it == ops.end()) return;
    auto op = *it;
    if (!op->deadline) {
      std::erase(queues[op->origin].waiting, op);
      finish(op, std::make_exception_ptr(transportError(code)), {});
      return;
    }
    // The exchange in progress fails at once and drops its connection.
    op->abortCode = code;
    if (op->connection) op->connection->close();
  }

  void shutdown() {
    shutDown = true;
    std::vector<RequestId> ids;
    for (const auto& op : ops)
      ids.push_back(op->id);
    for (auto id : ids)
      abort(id, Code::cancelled);
    pool.clear();
  }

  asio::any_io_executor ex;
  Options options;
  // Connections opened later use the newest trust; earlier ones keep theirs alive.
  std::shared_ptr<TlsClientContext> tls;
  std::vector<std::shared_ptr<TlsClientContext>> earlierTls;
  ConnectionPool pool;
  std::atomic<RequestId> nextId{1};
  std::map<std::string, OriginQueue> queues;
  // The requests not finished yet, queued or on the wire.
  std::vector<std::shared_ptr<Op>> ops;
  runtime::Timer deadlines;
  std::optional<runtime::SdkClock::time_point> sdkTimerDeadline;
  asio::steady_timer realDeadlines;
  std::optional<std::chrono::steady_clock::time_point> realTimerDeadline;
  bool shutDown = false;
};

BeastHttpTransport::BeastHttpTransport(boost::asio::any_io_executor executor, Options options)
    : impl_(std::make_shared<Impl>(std::move(executor), std::move(options))) {}

BeastHttpTransport::~BeastHttpTransport() {
  asio::dispatch(impl_->ex, [impl = impl_] { impl->shutdown(); });
}

HttpTransport::RequestId BeastHttpTransport::send(const HttpRequest& request, Completion done) {
  auto op = std::make_shared<Op>();
  op->id = impl_->nextId.fetch_add(1);
  op->url = HttpsUrl::parse(request.url);
  if (!op->url) {
    op->refusal = Code::badURL;
  } else if (!isSendable(request)) {
    op->refusal = Code::invalidRequest;
  } else {
    op->origin = op->url->originKey();
    if (hasBody(request)) {
      op->message = wireMessage<http::string_body>(request, *op->url);
    } else {
      op->message = wireMessage<http::empty_body>(request, *op->url);
    }
    op->repeatable = request.method == "GET";
  }
  op->done = std::move(done);
  const auto id = op->id;
  // `start` never completes inline, so the caller has the identifier before any completion.
  asio::dispatch(impl_->ex,
                 [impl = impl_, op = std::move(op)]() mutable { impl->start(std::move(op)); });
  return id;
}

void BeastHttpTransport::cancel(RequestId id) {
  asio::post(impl_->ex, [impl = impl_, id] { impl->abort(id, Code::cancelled); });
}

bool BeastHttpTransport::setExtraTrustedCaFile(const std::string& path) {
  std::shared_ptr<TlsClientContext> context;
  try {
    context = std::make_shared<TlsClientContext>(path);
  } catch (const std::exception&) {
    return false;
  }
  asio::dispatch(impl_->ex, [impl = impl_, context = std::move(context)]() mutable {
    impl->earlierTls.push_back(std::exchange(impl->tls, std::move(context)));
    // Idle connections were verified under the old trust.
    impl->pool.clear();
  });
  return true;
}

}  // namespace zem::platform
