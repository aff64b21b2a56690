#include "platform/linux/BeastHttpTransport.h"

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http.hpp>
#include <deque>
#include <map>
#include <optional>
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
using Message = http::request<http::string_body>;

constexpr std::uint64_t kMaxBodyBytes = 16 * 1024 * 1024;

Message wireMessage(const HttpRequest& request, const HttpsUrl& url) {
  Message message;
  message.method_string(request.method);
  message.target(url.target);
  message.version(11);
  message.set(http::field::host, url.authority);
  for (const auto& h : request.headers)
    message.insert(h.name, h.value);
  message.keep_alive(true);
  message.body() = request.body;
  message.prepare_payload();
  return message;
}

HttpResponse responseFrom(http::response<http::string_body>& reply) {
  HttpResponse out;
  out.status = static_cast<int>(reply.result_int());
  for (const auto& field : reply)
    out.headers.push_back({std::string(field.name_string()), std::string(field.value())});
  out.body = std::move(reply.body());
  return out;
}

struct Op {
  HttpTransport::RequestId id = 0;
  // Empty when the URL is not an absolute https URL.
  std::optional<HttpsUrl> url;
  Message message;
  HttpTransport::Completion done;
  // Set when the request leaves its origin's queue and goes on the wire.
  std::optional<runtime::SdkClock::time_point> deadline;
  // The connection its exchange uses now, if any.
  HttpsConnection* connection = nullptr;
  std::optional<Code> abortCode;
  bool finished = false;
  std::optional<runtime::RealWork::Guard> realWork;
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
        tls(options.extraCaFile),
        deadlines(ex) {}

  void start(std::shared_ptr<Op> op) {
    if (shutDown || !op->url) {
      // Never inline: `send` may be running `start` itself.
      asio::post(ex, [op, code = shutDown ? Code::cancelled : Code::badURL] {
        op->done(std::make_exception_ptr(transportError(code)), {});
      });
      return;
    }
    op->realWork.emplace();
    ops[op->id] = op;
    auto& queue = queues[op->url->originKey()];
    queue.waiting.push_back(std::move(op));
    next(queue);
  }

  // Sends the origin's next request unless one is on the wire. Origin queues are never removed.
  void next(OriginQueue& queue) {
    if (queue.busy || queue.waiting.empty()) return;
    auto op = std::move(queue.waiting.front());
    queue.waiting.pop_front();
    queue.busy = true;
    op->deadline = runtime::SdkClock::now() +
                   std::chrono::duration_cast<runtime::SdkClock::duration>(options.timeout);
    armDeadline(*op->deadline);
    asio::co_spawn(ex, run(shared_from_this(), std::move(op)), asio::detached);
  }

  // Runs the exchange of `op`, whose origin's connection it has, then the origin's next one.
  static asio::awaitable<void> run(std::shared_ptr<Impl> self, std::shared_ptr<Op> op) {
    std::exception_ptr error;
    HttpResponse response;
    try {
      auto exchanging = self->exchange(*op);
      response = co_await std::move(exchanging);
    } catch (...) {
      error = std::current_exception();
    }
    if (op->abortCode) error = std::make_exception_ptr(transportError(*op->abortCode));
    self->finish(op, error, std::move(response));
    auto& queue = self->queues[op->url->originKey()];
    queue.busy = false;
    self->next(queue);
  }

  // Sends `op` and reads its reply, on the origin's kept-alive connection or a new one.
  asio::awaitable<HttpResponse> exchange(Op& op) {
    const auto key = op.url->originKey();
    for (bool firstAttempt = true;; firstAttempt = false) {
      auto connection = pool.take(key);
      const bool reused = connection != nullptr;
      if (!reused) connection = std::make_unique<HttpsConnection>(ex, tls);
      op.connection = connection.get();
      if (!reused) {
        auto opening = connection->open(op.url->host, op.url->port, pathUsable());
        co_await std::move(opening);
      }

      http::response_parser<http::string_body> parser;
      parser.body_limit(kMaxBodyBytes);
      boost::system::error_code error;
      co_await http::async_write(connection->stream(), op.message,
                                 asio::redirect_error(asio::use_awaitable, error));
      if (!error) {
        co_await http::async_read(connection->stream(), connection->buffer(), parser,
                                  asio::redirect_error(asio::use_awaitable, error));
      }
      op.connection = nullptr;
      if (op.abortCode) throw transportError(*op.abortCode);
      if (!error) {
        auto reply = parser.release();
        if (reply.keep_alive()) pool.keep(key, std::move(connection));
        co_return responseFrom(reply);
      }
      // A GET is safe to send again when the server closed the connection as it was reused.
      const bool safeToRepeat = op.message.method() == http::verb::get;
      if (reused && firstAttempt && safeToRepeat && !parser.got_some() && closedByPeer(error)) {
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

  // One timer serves every request on the wire: it is armed for the earliest deadline.
  void armDeadline(runtime::SdkClock::time_point deadline) {
    if (timerDeadline && *timerDeadline <= deadline) return;
    timerDeadline = deadline;
    deadlines.expiresAt(deadline);
    deadlines.asyncWait([weak = weak_from_this()](boost::system::error_code ec) {
      if (ec) return;
      if (auto self = weak.lock()) self->onDeadline();
    });
  }

  void onDeadline() {
    timerDeadline.reset();
    const auto now = runtime::SdkClock::now();
    std::vector<RequestId> expired;
    std::optional<runtime::SdkClock::time_point> earliest;
    for (const auto& [id, op] : ops) {
      if (!op->deadline || op->abortCode) continue;
      if (*op->deadline <= now) {
        expired.push_back(id);
      } else if (!earliest || *op->deadline < *earliest) {
        earliest = op->deadline;
      }
    }
    for (auto id : expired)
      abort(id, Code::timedOut);
    if (earliest) armDeadline(*earliest);
  }

  void finish(const std::shared_ptr<Op>& op, std::exception_ptr error, HttpResponse response) {
    if (op->finished) return;
    op->finished = true;
    ops.erase(op->id);
    if (ops.empty()) {
      // Idle: nothing may keep the executor busy.
      timerDeadline.reset();
      deadlines.invalidate();
    }
    op->realWork.reset();
    auto done = std::move(op->done);
    done(std::move(error), std::move(response));
  }

  void abort(RequestId id, Code code) {
    auto it = ops.find(id);
    if (it == ops.end()) return;
    auto op = it->second;
    if (!op->deadline) {
      std::erase(queues[op->url->originKey()].waiting, op);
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
    for (const auto& [id, op] : ops)
      ids.push_back(id);
    for (auto id : ids)
      abort(id, Code::cancelled);
    pool.clear();
  }

  asio::any_io_executor ex;
  Options options;
  TlsClientContext tls;
  ConnectionPool pool;
  std::atomic<RequestId> nextId{1};
  std::map<std::string, OriginQueue> queues;
  // The requests not finished yet, queued or on the wire.
  std::map<RequestId, std::shared_ptr<Op>> ops;
  runtime::Timer deadlines;
  std::optional<runtime::SdkClock::time_point> timerDeadline;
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
  if (op->url) op->message = wireMessage(request, *op->url);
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

}  // namespace zem::platform
