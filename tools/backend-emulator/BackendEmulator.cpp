/*
 * Runs an HTTPS test server on a thread of its own. The constructor loads or creates certificates,
 * binds and listens, spawns the accept coroutine and starts the io_context thread. The destructor
 * stops and joins that thread before deleting any data directory it created. Each accepted socket
 * gets its own coroutine, which does the TLS handshake under a time-out, then reads requests in a
 * loop and turns each into a Reply through BackendProtocol. A Reply can delay, drop or answer the
 * request. Connection counters live in Impl under a mutex, request counts and records stay in the
 * protocol, and the public methods forward to one or the other.
 */
#include "BackendEmulator.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <mutex>
#include <thread>

namespace zem::backend {
namespace {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

// Copies only the seed and the two lifetimes into a fresh protocol options value, leaving its
// other fields at their defaults.
BackendProtocol::Options protocolOptions(const BackendEmulator::Options& options) {
  BackendProtocol::Options out;
  out.seed = options.seed;
  out.accessTokenLifetime = options.accessTokenLifetime;
  out.nonceLifetime = options.nonceLifetime;
  return out;
}

// Whether the parser refused what it read, as opposed to the connection ending or failing.
bool isRefusedRequest(const beast::error_code& ec) {
  // Every beast HTTP error shares one category, taken here from bad_method. end_of_stream and
  // partial_message are in that category too but mean the peer stopped sending, so they are
  // excluded.
  return ec.category() == http::make_error_code(http::error::bad_method).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}
}  // namespace

// Holds all server state. Member order matters: options is built before protocol, which reads it,
// and io before acceptor, which takes it.
struct BackendEmulator::Impl {
  explicit Impl(Options opts)
      : options(std::move(opts)), protocol(protocolOptions(options)), acceptor(io) {
    // When all three files are given, they are used as they are. Otherwise certificates are
    // ensured in dataDir, and when no dataDir is set a temporary one named with random hex is
    // created and later deleted by the destructor.
    if (!options.caCert.empty() && !options.serverCert.empty() && !options.serverKey.empty()) {
      certs = {options.caCert, options.serverCert, options.serverKey};
    } else {
      if (options.dataDir.empty()) {
        options.dataDir = std::filesystem::temp_directory_path() / ("zem-backend-" + randomHex(6));
        ownsDataDir = true;
      }
      certs = ensureCertificates(options.dataDir);
    }
    ctx.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                    ssl::context::no_sslv3);
    ctx.use_certificate_chain_file(certs.serverCert.string());
    ctx.use_private_key_file(certs.serverKey.string(), ssl::context::pem);

    // A port of 0 lets the system pick a free one, and the real port is read back after listen.
    tcp::endpoint endpoint(asio::ip::make_address(options.bindAddress), options.port);
    acceptor.open(endpoint.protocol());
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen();
    port = acceptor.local_endpoint().port();
    // Handed out as an address: a machine without /etc/hosts has no name "localhost". A wildcard
    // address is reached through the loopback one.
    auto address = acceptor.local_endpoint().address();
    if (address.is_unspecified()) {
      address = address.is_v6() ? asio::ip::address(asio::ip::address_v6::loopback())
                                : asio::ip::address(asio::ip::address_v4::loopback());
    }
    host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
    // The accept coroutine is queued before the thread starts, so io.run() has work and does not
    // return at once.
    asio::co_spawn(io, accept(), asio::detached);
    thread = std::thread([this] { io.run(); });
  }

  // Stopping io makes run() return, so the join finishes even while connections are open. Only
  // after the join is the directory holding the certificate files removed.
  ~Impl() {
    io.stop();
    if (thread.joinable()) thread.join();
    if (ownsDataDir) {
      std::error_code ignored;
      std::filesystem::remove_all(options.dataDir, ignored);
    }
  }

  asio::awaitable<void> accept() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
      // Aborted means the acceptor was closed or cancelled, so the loop ends. Any other error only
      // pauses it.
      if (ec == asio::error::operation_aborted) co_return;
      if (ec) {
        // Out of descriptors, say: keep serving the open connections and try again shortly
        // instead of giving up on every later client.
        asio::steady_timer pause(io, std::chrono::milliseconds(50));
        co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
        continue;
      }
      // Each connection runs in its own detached coroutine on the same io, so the one thread
      // interleaves all connections.
      asio::co_spawn(io, serve(std::move(socket)), asio::detached);
    }
  }

  // Counts a connection open for as long as it lives.
  class OpenConnection {
   public:
    // connections counts every connection ever accepted, while openConnections counts only those
    // still being served.
    explicit OpenConnection(Impl& impl) : impl_(impl) {
      std::lock_guard lock(impl_.mutex);
      ++impl_.counters.connections;
      ++impl_.counters.openConnections;
    }
    ~OpenConnection() {
      std::lock_guard lock(impl_.mutex);
      --impl_.counters.openConnections;
    }
    OpenConnection(const OpenConnection&) = delete;
    OpenConnection& operator=(const OpenConnection&) = delete;

   private:
    Impl& impl_;
  };

  // Takes a pointer to the Counters member to bump, such as &Counters::handshakes.
  void count(std::uint64_t Counters::*counter) {
    std::lock_guard lock(mutex);
    ++(counters.*counter);
  }

  asio::awaitable<void> serve(tcp::socket socket) {
    // Declared first so it is destroyed last, which decrements the open count on every return
    // path.
    OpenConnection open(*this);
    ssl::stream<beast::tcp_stream> stream(std::move(socket), ctx);
    beast::tcp_stream& lowest = beast::get_lowest_layer(stream);
    beast::error_code ec;
    // When the tcp_stream expiry fires it closes the socket, which is how the handshake check
    // below detects a time-out.
    lowest.expires_after(options.handshakeTimeout);
    co_await stream.async_handshake(ssl::stream_base::server,
                                    asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      // TLS reports the time-out as a truncated stream; the socket the time-out closed tells.
      if (!lowest.socket().is_open()) count(&Counters::timedOut);
      co_return;
    }
    count(&Counters::handshakes);
    beast::flat_buffer buffer;
    for (;;) {
      // A parser handles one message, so each request gets a new one. The buffer outlives it, so
      // bytes already read for the next request are kept.
      http::request_parser<http::string_body> parser;
      options.limits.applyTo(parser);
      // The read time-out covers the whole request. It is lifted after a good read so that
      // protocol handling and any delay do not trip it.
      lowest.expires_after(options.requestTimeout);
      co_await http::async_read(stream, buffer, parser,
                                asio::redirect_error(asio::use_awaitable, ec));
      Reply reply;
      // A refused request has no version to echo, so its reply uses HTTP/1.1. keepAlive stays
      // false, so the connection closes after it.
      unsigned version = 11;
      bool keepAlive = false;
      if (!ec) {
        lowest.expires_never();
        reply = protocol.handle(parser.get());
        version = parser.get().version();
        keepAlive = parser.get().keep_alive();
      } else if (isRefusedRequest(ec)) {
        count(&Counters::refusedRequests);
        reply = refusal(ec);
      } else {
        // The peer ended, reset or timed out, so there is nothing to answer. Only time-outs are
        // counted.
        if (ec == beast::error::timeout) count(&Counters::timedOut);
        break;
      }
      // Holds the reply back for reply.delay before answering or dropping the connection.
      if (reply.delay.count() > 0) {
        asio::steady_timer timer(io, reply.delay);
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      }
      // A reply marked close drops the connection without sending anything.
      if (reply.close) break;
      http::response<http::string_body> res{static_cast<http::status>(reply.status), version};
      res.set(http::field::server, "zem-backend");
      // No Content-Type header is sent when the reply has none or an empty one.
      if (reply.contentType && !reply.contentType->empty())
        res.set(http::field::content_type, *reply.contentType);
      res.body() = std::move(reply.body);
      res.keep_alive(keepAlive);
      res.prepare_payload();
      // The write gets its own time-out, so a client that stops reading cannot hold the coroutine
      // forever.
      lowest.expires_after(options.requestTimeout);
      co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
      if (ec == beast::error::timeout) count(&Counters::timedOut);
      // Stops after a failed write, a request that did not ask for keep-alive, or a reply that
      // asks to close once sent.
      if (ec || !keepAlive || reply.closeAfterReply) break;
    }
    // Closes the raw socket directly, with no TLS shutdown exchange, and discards any close error.
    lowest.socket().close(ec);
  }

  Options options;
  BackendProtocol protocol;
  bool ownsDataDir = false;
  CertificateFiles certs;
  asio::io_context io;
  ssl::context ctx{ssl::context::tls_server};
  tcp::acceptor acceptor;
  std::uint16_t port = 0;
  // The address clients reach it at, bracketed when IPv6.
  std::string host;
  std::thread thread;

  // Guards the connection counters; the protocol counts requests under its own lock.
  mutable std::mutex mutex;
  Counters counters;
};

// Impl starts the server, so a constructed emulator is already accepting connections.
BackendEmulator::BackendEmulator(Options options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}
BackendEmulator::~BackendEmulator() = default;

std::uint16_t BackendEmulator::port() const {
  return impl_->port;
}
std::string BackendEmulator::origin() const {
  return "https://" + impl_->host + ":" + std::to_string(impl_->port);
}
std::string BackendEmulator::baseUrl() const {
  return origin() + "/api/protocol/v0";
}
const std::filesystem::path& BackendEmulator::caFile() const {
  // Path to the CA file in use, whether given or generated. The reference stays valid as long as
  // the emulator lives.
  return impl_->certs.caCert;
}

void BackendEmulator::setFault(EndpointKind endpoint, Fault fault) {
  impl_->protocol.setFault(endpoint, std::move(fault));
}

void BackendEmulator::clearFaults() {
  impl_->protocol.clearFaults();
}

// The connection counters are copied under the mutex and the request counts are then fetched from
// the protocol, so the two halves are not one atomic snapshot.
Counters BackendEmulator::counters() const {
  Counters out;
  {
    std::lock_guard lock(impl_->mutex);
    out = impl_->counters;
  }
  const RequestCounts counts = impl_->protocol.counts();
  out.requests = counts.requests;
  out.nonceRequests = counts.nonceRequests;
  out.refreshRequests = counts.refreshRequests;
  out.validateRequests = counts.validateRequests;
  out.acceptedProofs = counts.acceptedProofs;
  return out;
}

std::vector<RecordedRequest> BackendEmulator::requests() const {
  return impl_->protocol.requests();
}

// Both record sets are reset, but openConnections is kept because connections still open decrement
// it when they end. Zeroing it would make the unsigned count wrap.
void BackendEmulator::resetRecords() {
  impl_->protocol.resetRecords();
  std::lock_guard lock(impl_->mutex);
  Counters fresh;
  fresh.openConnections = impl_->counters.openConnections;
  impl_->counters = fresh;
}

RetainedState BackendEmulator::retained() const {
  return impl_->protocol.retained();
}

std::string BackendEmulator::issueAccessToken() {
  return impl_->protocol.issueAccessToken();
}

void BackendEmulator::expireAccessTokens() {
  impl_->protocol.expireAccessTokens();
}

std::string BackendEmulator::issueNonce() {
  return impl_->protocol.issueNonce();
}

void BackendEmulator::addBeacon(Seed::Beacon beacon) {
  impl_->protocol.addBeacon(std::move(beacon));
}

void BackendEmulator::addRefreshToken(std::string token) {
  impl_->protocol.addRefreshToken(std::move(token));
}

// Static, so it needs no running emulator.
Seed BackendEmulator::defaultSeed() {
  return Seed::defaultSeed();
}

}  // namespace zem::backend
