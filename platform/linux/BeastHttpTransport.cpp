#include "platform/linux/BeastHttpTransport.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <deque>
#include <map>
#include <optional>
#include <vector>

#include "runtime/RealWork.h"
#include "runtime/Serial.h"
#include "runtime/Timer.h"

namespace zem::platform {
namespace {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Code = HttpTransportError::Code;

constexpr std::uint64_t kMaxBodyBytes = 16 * 1024 * 1024;

// Where a request goes: the origin's host and port, and the key of its connection.
struct Target {
  std::string host;  // without IPv6 brackets
  std::string port;
  std::string originKey;
};

// The parts of a URL only the wire message needs: views into the URL, read before `send` returns.
struct Wire {
  std::string_view hostHeader;
  std::string_view path;
  bool pathNeedsSlash = false;  // a query without a path ("https://host?q")
};

// ASCII case folding: URLs are ASCII here, and the C locale's tolower is a call per byte.
char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Fills `t` and `wire` in place; false when `url` is not an absolute https URL.
bool parseUrl(std::string_view url, Target& t, Wire& wire) {
  constexpr std::string_view scheme = "https://";
  if (url.size() <= scheme.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    if (lower(url[i]) != scheme[i]) return false;
  }
  url.remove_prefix(scheme.size());
  if (auto hash = url.find('#'); hash != std::string_view::npos) url = url.substr(0, hash);
  // A plain loop: find_first_of calls memchr once per character scanned.
  std::size_t end = 0;
  while (end < url.size() && url[end] != '/' && url[end] != '?')
    ++end;
  if (end == url.size()) end = std::string_view::npos;
  std::string_view authority = url.substr(0, end);
  wire.path = end == std::string_view::npos ? std::string_view("/") : url.substr(end);
  wire.pathNeedsSlash = wire.path.front() == '?';
  if (authority.empty() || authority.find('@') != std::string_view::npos) return false;

  std::string_view portText;
  if (authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return false;
    t.host.assign(authority.substr(1, close - 1));
    auto rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      portText = rest.substr(1);
    }
  } else {
    const auto colon = authority.find(':');
    t.host.assign(authority.substr(0, colon));
    if (colon != std::string_view::npos) portText = authority.substr(colon + 1);
  }
  if (t.host.empty()) return false;
  if (portText.empty()) {
    t.port = "443";
  } else {
    if (portText.size() > 5 || !std::all_of(portText.begin(), portText.end(), ::isdigit)) {
      return false;
    }
    t.port.assign(portText);
  }
  std::transform(t.host.begin(), t.host.end(), t.host.begin(), lower);
  wire.hostHeader = authority;
  t.originKey.reserve(t.host.size() + 1 + t.port.size());
  t.originKey += t.host;
  t.originKey += '|';
  t.originKey += t.port;
  return true;
}

// The request line and headers of `request`; the caller adds the body, if any.
template <typename Body>
void buildHeader(http::request<Body>& req, const HttpRequest& request, http::verb verb,
                 const Wire& wire) {
  if (verb == http::verb::unknown) {
    req.method_string(request.method);
  } else {
    req.method(verb);
  }
  if (wire.pathNeedsSlash) {
    std::string path;
    path.reserve(wire.path.size() + 1);
    path += '/';
    path += wire.path;
    req.target(path);
  } else {
    req.target(wire.path);
  }
  req.version(11);
  req.set(http::field::host, wire.hostHeader);
  for (const auto& h : request.headers)
    req.insert(h.name, h.value);
  req.keep_alive(true);
}

std::exception_ptr failure(Code code) {
  const char* text = "An unknown error occurred.";
  switch (code) {
    case Code::notConnectedToInternet:
      text = "The Internet connection appears to be offline.";
      break;
    case Code::timedOut:
      text = "The request timed out.";
      break;
    case Code::cancelled:
      text = "cancelled";
      break;
    case Code::badURL:
      text = "unsupported URL";
      break;
    case Code::cannotFindHost:
      text = "A server with the specified hostname could not be found.";
      break;
    case Code::cannotConnectToHost:
      text = "Could not connect to the server.";
      break;
    case Code::secureConnectionFailed:
      text = "An SSL error has occurred and a secure connection to the server cannot be made.";
      break;
    case Code::networkConnectionLost:
      text = "The network connection was lost.";
      break;
    case Code::badServerResponse:
      text = "The server returned an invalid response.";
      break;
    case Code::other:
      break;
  }
  return std::make_exception_ptr(HttpTransportError(code, text));
}

bool offline(const beast::error_code& ec) {
  return ec == asio::error::network_unreachable || ec == asio::error::network_down;
}

// True when the peer dropped the connection before answering: a kept-alive connection the server
// closed just as we reused it.
bool closedByPeer(const beast::error_code& ec) {
  return ec == http::error::end_of_stream || ec == asio::error::eof ||
         ec == asio::error::connection_reset || ec == asio::error::broken_pipe ||
         ec == ssl::error::stream_truncated;
}

struct Connection {
  Connection(const asio::any_io_executor& ex, ssl::context& ctx) : stream(ex, ctx) {}
  // A plain socket under TLS rather than Beast's tcp_stream: the time-outs are the transport's own
  // timer, and tcp_stream's per-operation timer bookkeeping would cost on every read and write.
  ssl::stream<tcp::socket> stream;
  beast::flat_buffer buffer;

  // An idle HTTP/1.1 connection receives nothing; anything readable means the server closed it
  // (FIN or TLS close_notify) or broke the protocol.
  bool stillUsable() {
    auto& socket = stream.next_layer();
    if (!socket.is_open() || buffer.size() != 0) return false;
    pollfd p{socket.native_handle(), POLLIN, 0};
    return ::poll(&p, 1, 0) == 0;
  }

  void close() {
    beast::error_code ignored;
    stream.next_layer().close(ignored);
  }
};

struct Op {
  HttpTransport::RequestId id = 0;
  // False when the URL is not an absolute https URL.
  bool valid = false;
  Target target;
  // The request as it goes on the wire, built once by `send`: without a body (a GET) as Beast's
  // empty body, which writes in fewer steps than an empty string body.
  http::request<http::empty_body> bare;
  std::optional<http::request<http::string_body>> withBody;
  HttpTransport::Completion done;
  runtime::SdkClock::time_point deadline;
  std::optional<http::response_parser<http::string_body>> parser;
  std::optional<Code> abortCode;
  bool active = false;
  bool finished = false;
  std::optional<runtime::RealWork::Guard> realWork;
};

struct Origin {
  std::unique_ptr<Connection> connection;
  std::unique_ptr<tcp::resolver> resolver;
  std::deque<std::shared_ptr<Op>> queue;
  std::shared_ptr<Op> active;
};

// True when the calling thread runs `ex` now, so that work for it may run inline.
bool runningIn(const asio::any_io_executor& ex) {
  if (auto* io = ex.target<asio::io_context::executor_type>()) return io->running_in_this_thread();
  if (auto* s = ex.target<asio::strand<asio::io_context::executor_type>>())
    return s->running_in_this_thread();
  return false;
}

}  // namespace

struct BeastHttpTransport::Impl : std::enable_shared_from_this<Impl> {
  Impl(asio::any_io_executor executor, Options opts)
      : ex(opts.serialExecutor ? executor : runtime::makeStrand(executor)),
        options(std::move(opts)),
        deadlines(ex) {
    ctx.set_verify_mode(ssl::verify_peer);
    ctx.set_default_verify_paths();
    if (!options.extraCaFile.empty()) {
      beast::error_code ec;
      ctx.load_verify_file(options.extraCaFile, ec);
      if (ec) {
        throw std::runtime_error("cannot load CA file " + options.extraCaFile + ": " +
                                 ec.message());
      }
    }
    SSL_CTX_set_min_proto_version(ctx.native_handle(), TLS1_2_VERSION);
  }

  void start(std::shared_ptr<Op> op) {
    if (shutDown || !op->valid) {
      // Never inline: `send` may be running `start` itself.
      asio::post(ex, [op, code = shutDown ? Code::cancelled : Code::badURL] {
        op->done(failure(code), {});
      });
      return;
    }
    op->realWork.emplace();
    op->deadline = runtime::SdkClock::now() +
                   std::chrono::duration_cast<runtime::SdkClock::duration>(options.timeout);
    ops.push_back(op);
    armDeadline(op->deadline);
    auto& origin = origins[op->target.originKey];
    origin.queue.push_back(std::move(op));
    next(origin);
  }

  // One timer serves every request: it is armed for the earliest deadline and, while requests
  // follow one another, moved rather than created for each.
  void armDeadline(runtime::SdkClock::time_point deadline) {
    if (timerArmed && timerDeadline <= deadline) return;
    timerArmed = true;
    timerDeadline = deadline;
    const auto generation = ++timerGeneration;
    deadlines.expiresAt(deadline);
    deadlines.asyncWait([weak = weak_from_this(), generation](beast::error_code ec) {
      if (ec) return;
      auto self = weak.lock();
      if (self && self->timerGeneration == generation) self->onDeadline();
    });
  }

  void onDeadline() {
    timerArmed = false;
    const auto now = runtime::SdkClock::now();
    std::vector<RequestId> expired;
    for (const auto& op : ops) {
      if (op->deadline <= now) expired.push_back(op->id);
    }
    for (auto id : expired)
      abort(id, Code::timedOut);
    std::optional<runtime::SdkClock::time_point> earliest;
    for (const auto& op : ops) {
      if (!op->abortCode && (!earliest || op->deadline < *earliest)) earliest = op->deadline;
    }
    if (earliest) armDeadline(*earliest);
  }

  void finish(const std::shared_ptr<Op>& op, std::exception_ptr error, HttpResponse response) {
    if (op->finished) return;
    op->finished = true;
    if (auto it = findOp(op->id); it != ops.end()) {
      std::swap(*it, ops.back());
      ops.pop_back();
    }
    if (ops.empty() && timerArmed) {
      // Idle: nothing may keep the executor busy.
      timerArmed = false;
      ++timerGeneration;
      deadlines.invalidate();
    }
    op->realWork.reset();
    auto done = std::move(op->done);
    done(std::move(error), std::move(response));
  }

  std::vector<std::shared_ptr<Op>>::iterator findOp(RequestId id) {
    return std::find_if(ops.begin(), ops.end(), [id](const auto& op) { return op->id == id; });
  }

  void abort(RequestId id, Code code) {
    auto it = findOp(id);
    if (it == ops.end()) return;
    auto op = *it;
    auto& origin = origins[op->target.originKey];
    if (!op->active) {
      std::erase(origin.queue, op);
      finish(op, failure(code), {});
      return;
    }
    // The exchange in progress fails at once; its handler drops the connection.
    op->abortCode = code;
    if (origin.resolver) origin.resolver->cancel();
    if (origin.connection) origin.connection->close();
  }

  void shutdown() {
    shutDown = true;
    std::vector<RequestId> ids;
    for (const auto& op : ops)
      ids.push_back(op->id);
    for (auto id : ids)
      abort(id, Code::cancelled);
    for (auto& [key, origin] : origins) {
      if (origin.connection && !origin.active) origin.connection.reset();
    }
  }

  // Starts the origin's next request unless one is in progress. `origin` stays valid: origins
  // are never removed from the map.
  void next(Origin& origin) {
    if (origin.active || origin.queue.empty()) return;
    auto op = std::move(origin.queue.front());
    origin.queue.pop_front();
    op->active = true;
    origin.active = op;
    attempt(origin, std::move(op), 0);
  }

  void complete(Origin& origin, const std::shared_ptr<Op>& op, std::exception_ptr error,
                HttpResponse response) {
    if (error) origin.connection.reset();
    origin.active.reset();
    finish(op, std::move(error), std::move(response));
    next(origin);
  }

  // The exchange runs on plain completion handlers rather than coroutines: a coroutine frame per
  // request and per operation costs more than the bookkeeping it would save.
  void attempt(Origin& origin, std::shared_ptr<Op> op, int attemptNo) {
    const bool reused = origin.connection && origin.connection->stillUsable();
    if (reused) {
      write(origin, std::move(op), attemptNo, true);
      return;
    }
    origin.connection.reset();
    auto connecting = connect(origin, *op);
    asio::co_spawn(ex, std::move(connecting),
                   [self = shared_from_this(), &origin, op, attemptNo](std::exception_ptr e) {
                     if (e) {
                       self->complete(origin, op, std::move(e), {});
                       return;
                     }
                     self->write(origin, op, attemptNo, false);
                   });
  }

  void write(Origin& origin, std::shared_ptr<Op> op, int attemptNo, bool reused) {
    auto& conn = *origin.connection;
    Op& o = *op;
    auto handler = [self = shared_from_this(), &origin, op = std::move(op), attemptNo, reused](
                       beast::error_code ec, std::size_t) mutable {
      if (ec) {
        self->failed(origin, op, attemptNo, reused, ec);
        return;
      }
      self->read(origin, std::move(op), attemptNo, reused);
    };
    if (o.withBody) {
      http::async_write(conn.stream, *o.withBody, std::move(handler));
    } else {
      http::async_write(conn.stream, o.bare, std::move(handler));
    }
  }

  void read(Origin& origin, std::shared_ptr<Op> op, int attemptNo, bool reused) {
    auto& conn = *origin.connection;
    auto& parser = op->parser.emplace();
    parser.body_limit(kMaxBodyBytes);
    http::async_read(conn.stream, conn.buffer, parser,
                     [self = shared_from_this(), &origin, op = std::move(op), attemptNo, reused](
                         beast::error_code ec, std::size_t) {
                       if (ec || op->abortCode) {
                         self->failed(origin, op, attemptNo, reused, ec);
                         return;
                       }
                       self->received(origin, op);
                     });
  }

  void failed(Origin& origin, const std::shared_ptr<Op>& op, int attemptNo, bool reused,
              const beast::error_code& ec) {
    origin.connection.reset();
    if (op->abortCode) {
      complete(origin, op, failure(*op->abortCode), {});
      return;
    }
    const bool gotSome = op->parser && op->parser->got_some();
    // The server closed the kept-alive connection as we reused it: once more on a new one.
    if (reused && attemptNo == 0 && !gotSome && closedByPeer(ec)) {
      op->parser.reset();
      attempt(origin, op, attemptNo + 1);
      return;
    }
    std::exception_ptr error;
    if (closedByPeer(ec)) {
      error = failure(Code::networkConnectionLost);
    } else if (ec.category() == http::make_error_code(http::error::bad_version).category()) {
      error = failure(Code::badServerResponse);
    } else {
      error = std::make_exception_ptr(HttpTransportError(Code::other, ec.message()));
    }
    complete(origin, op, std::move(error), {});
  }

  void received(Origin& origin, const std::shared_ptr<Op>& op) {
    auto res = op->parser->release();
    op->parser.reset();
    HttpResponse out;
    out.status = static_cast<int>(res.result_int());
    out.headers.reserve(static_cast<std::size_t>(std::distance(res.begin(), res.end())));
    for (const auto& field : res) {
      // Built in place: a temporary pair of strings would be moved once more per header.
      auto& h = out.headers.emplace_back();
      h.name.assign(field.name_string());
      h.value.assign(field.value());
    }
    out.body = std::move(res.body());
    if (!res.keep_alive()) origin.connection.reset();
    complete(origin, op, nullptr, std::move(out));
  }

  // Throws the abort's error when the request was cancelled or timed out meanwhile.
  static void checkAbort(const Op& op) {
    if (op.abortCode) std::rethrow_exception(failure(*op.abortCode));
  }

  asio::awaitable<void> connect(Origin& origin, Op& op) {
    const auto& t = op.target;
    origin.resolver = std::make_unique<tcp::resolver>(ex);
    auto [rec, endpoints] = co_await origin.resolver->async_resolve(
        t.host, t.port, asio::as_tuple(asio::use_awaitable));
    origin.resolver.reset();
    checkAbort(op);
    if (rec)
      std::rethrow_exception(
          failure(offline(rec) ? Code::notConnectedToInternet : Code::cannotFindHost));

    origin.connection = std::make_unique<Connection>(ex, ctx);
    auto& stream = origin.connection->stream;
    SSL* ssl = stream.native_handle();
    // Asio has OpenSSL free its record buffers after every read and write; a kept-alive
    // connection keeps them instead, trading some 34 KB per origin for two large allocations per
    // request.
    SSL_clear_mode(ssl, SSL_MODE_RELEASE_BUFFERS);
    beast::error_code ec;
    asio::ip::make_address(t.host, ec);
    const bool isAddress = !ec;
    // SNI carries names only; SSL_set1_host checks an address literal against the IP entries.
    if (!isAddress) SSL_set_tlsext_host_name(ssl, t.host.c_str());
    SSL_set1_host(ssl, t.host.c_str());

    co_await asio::async_connect(stream.next_layer(), endpoints,
                                 asio::redirect_error(asio::use_awaitable, ec));
    checkAbort(op);
    if (ec)
      std::rethrow_exception(
          failure(offline(ec) ? Code::notConnectedToInternet : Code::cannotConnectToHost));

    co_await stream.async_handshake(ssl::stream_base::client,
                                    asio::redirect_error(asio::use_awaitable, ec));
    checkAbort(op);
    if (ec) {
      std::string text =
          "An SSL error has occurred and a secure connection to the server cannot be made.";
      const long verify = SSL_get_verify_result(ssl);
      text += verify != X509_V_OK ? std::string(" (") + X509_verify_cert_error_string(verify) + ")"
                                  : " (" + ec.message() + ")";
      throw HttpTransportError(Code::secureConnectionFailed, text);
    }
  }

  asio::any_io_executor ex;
  ssl::context ctx{ssl::context::tls_client};
  Options options;
  std::atomic<RequestId> nextId{1};
  std::map<std::string, Origin> origins;
  // The requests not finished yet, in no order: a handful at most, so a vector searched by
  // identifier costs less than a map's node per request.
  std::vector<std::shared_ptr<Op>> ops;
  runtime::Timer deadlines;
  bool timerArmed = false;
  runtime::SdkClock::time_point timerDeadline;
  std::uint64_t timerGeneration = 0;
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
  // The wire message is built here, on the caller's thread: it needs nothing of the transport.
  Wire wire;
  op->valid = parseUrl(request.url, op->target, wire);
  if (op->valid) {
    const auto verb = http::string_to_verb(request.method);
    if (!request.body.empty() || verb == http::verb::post || verb == http::verb::put ||
        verb == http::verb::patch) {
      auto& req = op->withBody.emplace();
      buildHeader(req, request, verb, wire);
      req.body() = request.body;
      req.prepare_payload();
    } else {
      buildHeader(op->bare, request, verb, wire);
    }
  }
  op->done = std::move(done);
  const auto id = op->id;
  // Started inline when the caller already runs on the transport's executor; `start` never
  // completes inline, so the caller still gets the identifier first.
  if (runningIn(impl_->ex)) {
    impl_->start(std::move(op));
  } else {
    asio::post(impl_->ex,
               [impl = impl_, op = std::move(op)]() mutable { impl->start(std::move(op)); });
  }
  return id;
}

void BeastHttpTransport::cancel(RequestId id) {
  asio::post(impl_->ex, [impl = impl_, id] { impl->abort(id, Code::cancelled); });
}

}  // namespace zem::platform
