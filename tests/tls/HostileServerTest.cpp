#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include "LoopbackTlsServer.h"
#include "TestCertificates.h"
#include "platform/linux/BeastHttpTransport.h"
#include "platform/linux/HttpsConnection.h"
#include "support/TempDir.h"
#include "support/VirtualTime.h"

namespace zem::test {
namespace {
namespace asio = boost::asio;
using Code = platform::HttpTransportError::Code;

// What a server sends for each request: `head` first, then what `next()` returns, over and over
// for as long as the client reads and until it returns nothing; a silent server sends nothing at
// all and keeps the connection open.
struct Behaviour {
  std::string head;
  std::function<std::optional<std::string>()> next;
  bool silent = false;
};

// A TLS server on loopback that reads one request head per connection and answers as its
// behaviour says. It counts the connections it took, and the bytes it managed to send, and
// notices when the client drops the connection.
class HostileServer final : public LoopbackTlsServer {
 public:
  HostileServer(const TestCertificates::Pem& identity, Behaviour behaviour)
      : LoopbackTlsServer(identity), behaviour_(std::move(behaviour)) {
    start();
  }
  ~HostileServer() override { stop(); }

  int connections() const { return connections_; }
  std::uint64_t bytesSent() const { return bytesSent_; }
  // True once a write failed: the client dropped the connection.
  bool dropped() const { return dropped_; }

 private:
  struct Exchange {
    std::shared_ptr<Stream> stream;
    asio::streambuf request;
    std::string out;
  };

  void serve(std::shared_ptr<Stream> stream) override {
    ++connections_;
    auto x = std::make_shared<Exchange>();
    x->stream = std::move(stream);
    asio::async_read_until(*x->stream, x->request, "\r\n\r\n",
                           [this, x](boost::system::error_code ec, std::size_t) {
                             if (ec || behaviour_.silent) {
                               held_.push_back(x);
                               return;
                             }
                             x->out = behaviour_.head;
                             send(x);
                           });
  }

  void send(std::shared_ptr<Exchange> x) {
    asio::async_write(*x->stream, asio::buffer(x->out),
                      [this, x](boost::system::error_code ec, std::size_t n) {
                        bytesSent_ += n;
                        if (ec) {
                          dropped_ = true;
                          return;
                        }
                        auto more = behaviour_.next ? behaviour_.next() : std::nullopt;
                        if (!more) return;
                        x->out = std::move(*more);
                        send(x);
                      });
  }

  Behaviour behaviour_;
  std::vector<std::shared_ptr<Exchange>> held_;
  std::atomic<int> connections_{0};
  std::atomic<std::uint64_t> bytesSent_{0};
  std::atomic<bool> dropped_{false};
};

// The SDK's HTTPS transport against servers that answer what no backend would. The SDK clock is
// virtual and stands still: whatever bounds a request here is real.
class HostileServerTest : public VirtualTimeTest {
 protected:
  HostileServerTest() {
    caFile = dir.path() / "ca.pem";
    std::ofstream(caFile) << certificates.caPem();
  }

  struct Outcome {
    bool done = false;
    std::exception_ptr error;
  };

  std::shared_ptr<platform::BeastHttpTransport> makeTransport(
      std::chrono::nanoseconds timeout = std::chrono::seconds(60)) {
    platform::BeastHttpTransport::Options options;
    options.extraCaFile = caFile.string();
    options.serialExecutor = true;
    options.timeout = timeout;
    return std::make_shared<platform::BeastHttpTransport>(main(), options);
  }

  static platform::HttpRequest get(const HostileServer& server) {
    platform::HttpRequest request;
    request.method = "GET";
    request.url = "https://localhost:" + std::to_string(server.port()) + "/api/protocol/v0/nonce";
    request.headers = {{"Accept", "application/json"}};
    return request;
  }

  // Sends `request` and runs the transport until it completes or `limit` of real time passed.
  Outcome send(platform::HttpTransport& transport, const platform::HttpRequest& request,
               std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    auto outcome = std::make_shared<Outcome>();
    transport.send(request, [outcome](std::exception_ptr e, platform::HttpResponse) {
      outcome->error = e;
      outcome->done = true;
    });
    spinUntil([&] { return outcome->done; }, limit);
    return *outcome;
  }

  static Code codeOf(std::exception_ptr error, std::string* text) {
    try {
      std::rethrow_exception(error);
    } catch (const platform::HttpTransportError& e) {
      *text = e.what();
      return e.code();
    } catch (const std::exception& e) {
      *text = std::string("not a transport error: ") + e.what();
    }
    return Code::other;
  }

  TempDir dir;
  TestCertificates certificates;
  std::filesystem::path caFile;
  TestCertificates::Pem localhost = certificates.server("DNS:localhost,IP:127.0.0.1");
};

std::string chunkedHead() {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
}

// A server that never ends what it sends makes the request fail as soon as the part it is in
// passes its bound: the client stops reading and drops the connection, so the server gets no
// further than the bound plus what the sockets hold.
TEST_F(HostileServerTest, AnEndlessReplyFailsAtItsBoundAndDropsTheConnection) {
  const std::string filler(16 * 1024, 'a');
  struct Case {
    const char* name;
    Behaviour behaviour;
  };
  const std::vector<Case> cases = {
      {"an endless head", {"HTTP/1.1 200 OK\r\n", [&] { return "X-Filler: " + filler + "\r\n"; }}},
      {"an endless chunk extension", {chunkedHead() + "2;ext=", [&] { return filler; }}},
      {"endless trailers",
       {chunkedHead() + "2\r\n{}\r\n0\r\n", [&] { return "X-Trailer: " + filler + "\r\n"; }}},
      {"an endless body without a length",
       {"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n",
        [&] { return filler; }}},
      {"an endless chunked body", {chunkedHead(), [&] { return "4000\r\n" + filler + "\r\n"; }}},
      {"a huge Content-Length",
       {"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
        "1099511627776\r\n\r\n",
        [&] { return filler; }}},
  };
  // What the sockets and TLS records on both sides can hold besides what the client took in.
  constexpr std::uint64_t kInFlight = 8 * 1024 * 1024;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HostileServer server(localhost, c.behaviour);
    auto transport = makeTransport();
    const Outcome outcome = send(*transport, get(server));
    ASSERT_TRUE(outcome.done) << "the request did not fail within its real bound";
    ASSERT_TRUE(outcome.error) << "the reply was taken";
    std::string text;
    EXPECT_EQ(codeOf(outcome.error, &text), Code::dataLengthExceedsMaximum) << text;
    EXPECT_EQ(text, "The server's response exceeds the size the client accepts.");
    EXPECT_TRUE(spinUntil([&] { return server.dropped(); }, std::chrono::seconds(10)))
        << "the connection was kept";
    EXPECT_LT(server.bytesSent(), platform::HttpTransport::maxResponseBodyBytes + kInFlight);
  }
}

// The bounds leave room for what a backend sends: a body just under the limit, and a head field,
// chunk headers and trailers of kilobytes, are taken.
TEST_F(HostileServerTest, AReplyWithinItsBoundsIsTaken) {
  const std::uint64_t body = platform::HttpTransport::maxResponseBodyBytes - 1;
  const std::string field(8 * 1024, 'h');
  const std::string extension(platform::HttpsConnection::maxBufferedBytes / 2, 'e');
  Behaviour behaviour;
  behaviour.head = chunkedHead();
  behaviour.head.insert(17, "X-Large: " + field + "\r\n");
  behaviour.next = [&, sent = std::uint64_t{0}]() mutable -> std::optional<std::string> {
    if (sent == body) return std::nullopt;
    const std::uint64_t piece = std::min<std::uint64_t>(body - sent, 1024 * 1024);
    sent += piece;
    std::ostringstream out;
    out << std::hex << piece << ";x=" << extension << "\r\n" << std::string(piece, 'b') << "\r\n";
    if (sent == body) out << "0\r\nX-Trailer: " << field << "\r\n\r\n";
    return out.str();
  };
  HostileServer server(localhost, behaviour);
  auto transport = makeTransport();
  platform::HttpResponse response;
  auto outcome = std::make_shared<Outcome>();
  transport->send(get(server), [&, outcome](std::exception_ptr e, platform::HttpResponse r) {
    outcome->error = e;
    outcome->done = true;
    response = std::move(r);
  });
  ASSERT_TRUE(spinUntil([&] { return outcome->done; }, std::chrono::seconds(30)));
  std::string text;
  ASSERT_FALSE(outcome->error) << (codeOf(outcome->error, &text), text);
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body.size(), body);
  ASSERT_TRUE(response.header("X-Large"));
  EXPECT_EQ(*response.header("X-Large"), field);
}

// A header holding a line break or NUL would end its line and make what follows a header or a
// request of the sender's choosing: the transport refuses the whole request before it connects.
TEST_F(HostileServerTest, ARequestWhoseHeaderWouldBreakItsLineIsNeverSent) {
  struct Case {
    const char* name;
    std::string method;
    platform::HttpHeader header;
    bool sent;
  };
  const std::vector<Case> cases = {
      {"CR LF in a value", "GET", {"x-api-key", "abcdefghijklmn\r\nX-Inj: 1z"}, false},
      {"a lone LF in a value", "GET", {"Authorization", "Bearer a\nX-Inj: 1"}, false},
      {"a lone CR in a value", "GET", {"Authorization", "Bearer a\rb"}, false},
      {"NUL in a value", "GET", {"x-api-key", std::string("key\0tail", 8)}, false},
      {"CR LF in a name", "GET", {"X-A\r\nX-Inj", "1"}, false},
      {"a colon in a name", "GET", {"X-Inj: 1", "1"}, false},
      {"an empty name", "GET", {"", "1"}, false},
      {"a method that is no token", "GET / HTTP/1.1\r\nX-Inj: 1\r\n\r\nGET", {"X-A", "1"}, false},
      {"a tab and UTF-8 in a value", "POST", {"X-Note", "caf\xc3\xa9\tok"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Behaviour answers;
    answers.head =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
    HostileServer server(localhost, answers);
    auto transport = makeTransport();
    auto request = get(server);
    request.method = c.method;
    request.headers.push_back(c.header);
    const Outcome outcome = send(*transport, request);
    ASSERT_TRUE(outcome.done);
    std::string text;
    if (c.sent) {
      EXPECT_FALSE(outcome.error) << (codeOf(outcome.error, &text), text);
      EXPECT_EQ(server.connections(), 1);
      continue;
    }
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(codeOf(outcome.error, &text), Code::invalidRequest) << text;
    EXPECT_EQ(text, "The request was not sent: its method or a header would break its line.");
    EXPECT_EQ(server.connections(), 0);
  }
}

// A backend that never answers cannot hold a request beyond its time-out, even while the SDK
// clock stands still (a simulation waits for real work before it moves its virtual time).
TEST_F(HostileServerTest, ASilentServerTimesOutInRealTimeWhateverTheSdkClock) {
  Behaviour silent;
  silent.silent = true;
  HostileServer server(localhost, silent);
  auto transport = makeTransport(std::chrono::milliseconds(300));
  const auto virtualStart = clock.steadyNow();
  const Outcome outcome = send(*transport, get(server), std::chrono::seconds(20));
  ASSERT_TRUE(outcome.done) << "the request hung";
  std::string text;
  EXPECT_EQ(codeOf(outcome.error, &text), Code::timedOut) << text;
  EXPECT_EQ(clock.steadyNow(), virtualStart) << "the SDK clock moved";
  EXPECT_EQ(server.connections(), 1);
}

}  // namespace
}  // namespace zem::test
