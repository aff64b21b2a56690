#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "BackendEmulator.h"

namespace zem::test {
namespace {
namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// A client that misbehaves on purpose: raw bytes over TLS, or a TCP connection that never starts
// TLS. Every wait is bounded, so a server that never answers or never closes fails the test
// instead of hanging it.
class RawClient {
 public:
  RawClient(std::uint16_t port, const std::filesystem::path& caFile, bool startTls = true)
      : tls_(ssl::context::tls_client), stream_(io_, tls_), startTls_(startTls) {
    tls_.load_verify_file(caFile.string());
    tls_.set_verify_mode(ssl::verify_peer);
    stream_.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    if (startTls) stream_.handshake(ssl::stream_base::client);
  }

  void write(std::string_view bytes) { asio::write(stream_, asio::buffer(bytes)); }

  // Closes the connection without a TLS close, as a crashing client would.
  void drop() { stream_.next_layer().close(); }

  struct Received {
    std::string bytes;
    bool closed = false;  // the server closed the connection
  };

  // Reads until the server closes the connection, for at most `limit`.
  Received readUntilClosed(std::chrono::milliseconds limit = 10s) {
    Received out;
    std::array<char, 4096> chunk;
    std::function<void()> readMore = [&] {
      auto onRead = [&](boost::system::error_code ec, std::size_t n) {
        out.bytes.append(chunk.data(), n);
        if (ec) {
          out.closed = ec != asio::error::operation_aborted;
          return;
        }
        readMore();
      };
      if (startTls_)
        stream_.async_read_some(asio::buffer(chunk), onRead);
      else
        stream_.next_layer().async_read_some(asio::buffer(chunk), onRead);
    };
    readMore();
    io_.restart();
    io_.run_for(limit);
    if (!io_.stopped()) {
      stream_.next_layer().cancel();
      io_.restart();
      io_.run();
    }
    return out;
  }

  // The status code of the first response in `bytes`, or 0.
  static int status(const std::string& bytes) {
    if (bytes.rfind("HTTP/1.1 ", 0) != 0 || bytes.size() < 12) return 0;
    return std::stoi(bytes.substr(9, 3));
  }

 private:
  asio::io_context io_;
  ssl::context tls_;
  ssl::stream<tcp::socket> stream_;
  bool startTls_;
};

class EmulatorRobustnessTest : public ::testing::Test {
 protected:
  static backend::BackendEmulator::Options options(std::chrono::milliseconds timeouts) {
    backend::BackendEmulator::Options o;
    o.seed = backend::BackendEmulator::defaultSeed();
    o.handshakeTimeout = timeouts;
    o.requestTimeout = timeouts;
    return o;
  }

  // A well-behaved nonce request on a connection of its own; returns the whole exchange.
  static RawClient::Received goodNonceRequest(backend::BackendEmulator& emulator) {
    RawClient client(emulator.port(), emulator.caFile());
    client.write(
        "GET /api/protocol/v0/nonce HTTP/1.1\r\nHost: localhost\r\n"
        "x-api-key: demo-api-key\r\nAuthorization: Bearer " +
        emulator.issueAccessToken() + "\r\nConnection: close\r\n\r\n");
    return client.readUntilClosed();
  }

  // Waits, bounded, until the emulator has closed every connection.
  static bool allClosed(backend::BackendEmulator& emulator) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (emulator.counters().openConnections != 0) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::yield();
    }
    return true;
  }
};

const std::string kHalfRequest =
    "POST /api/protocol/v0/validate HTTP/1.1\r\nHost: localhost\r\nContent-Le";
const std::string kHalfBody =
    "POST /api/protocol/v0/validate HTTP/1.1\r\nHost: localhost\r\nx-api-key: demo-api-key\r\n"
    "Content-Type: application/json\r\nContent-Length: 100\r\n\r\n[{\"uuid\":";

TEST_F(EmulatorRobustnessTest, StalledClientsDoNotHoldUpOthers) {
  // Time-outs far beyond the test's own waits: whoever is served is served despite the others.
  backend::BackendEmulator emulator(options(60s));
  std::vector<std::unique_ptr<RawClient>> stalled;
  for (int i = 0; i < 4; ++i) {
    stalled.push_back(std::make_unique<RawClient>(emulator.port(), emulator.caFile(), false));
    stalled.push_back(std::make_unique<RawClient>(emulator.port(), emulator.caFile()));
    stalled.back()->write(kHalfRequest);
    stalled.push_back(std::make_unique<RawClient>(emulator.port(), emulator.caFile()));
    stalled.back()->write(kHalfBody);
  }
  for (int i = 0; i < 3; ++i) {
    const auto reply = goodNonceRequest(emulator);
    EXPECT_EQ(RawClient::status(reply.bytes), 200) << reply.bytes;
    EXPECT_TRUE(reply.closed);
  }
  // The stalled ones are all still connected (the last good one may not be closed yet).
  const backend::Counters counters = emulator.counters();
  EXPECT_GE(counters.openConnections, stalled.size());
  EXPECT_EQ(counters.timedOut, 0u);
  EXPECT_EQ(counters.requests, 3u);
}

TEST_F(EmulatorRobustnessTest, StalledClientsAreCutOffByTheirTimeOut) {
  backend::BackendEmulator emulator(options(200ms));
  struct Case {
    const char* name;
    bool startTls;
    std::string bytes;
  };
  const Case cases[] = {
      {"connects and never starts TLS", false, ""},
      {"starts TLS and sends nothing", true, ""},
      {"sends half the request line and headers", true, kHalfRequest},
      {"sends the headers and part of the body", true, kHalfBody},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = emulator.counters().timedOut;
    RawClient client(emulator.port(), emulator.caFile(), c.startTls);
    if (!c.bytes.empty()) client.write(c.bytes);
    const auto reply = client.readUntilClosed();
    EXPECT_TRUE(reply.closed);
    EXPECT_EQ(reply.bytes, "");
    // The client may see the close before the server has finished with the connection.
    EXPECT_TRUE(allClosed(emulator));
    EXPECT_EQ(emulator.counters().timedOut, before + 1);
  }
  EXPECT_EQ(emulator.counters().requests, 0u);
}

TEST_F(EmulatorRobustnessTest, AClientThatClosesMidRequestLeavesNothingBehind) {
  backend::BackendEmulator emulator(options(60s));
  for (const std::string& bytes : {kHalfRequest, kHalfBody}) {
    RawClient client(emulator.port(), emulator.caFile());
    client.write(bytes);
    client.drop();
  }
  EXPECT_TRUE(allClosed(emulator));
  EXPECT_EQ(emulator.counters().requests, 0u);
  EXPECT_EQ(emulator.counters().timedOut, 0u);
  EXPECT_EQ(RawClient::status(goodNonceRequest(emulator).bytes), 200);
}

TEST_F(EmulatorRobustnessTest, OversizedOrMalformedRequestsAreRefusedWithA4xxAndClosed) {
  backend::BackendEmulator emulator(options(60s));
  const std::string head = "POST /api/protocol/v0/validate HTTP/1.1\r\nHost: localhost\r\n";
  struct Case {
    const char* name;
    std::string bytes;
    int status;
  };
  const Case cases[] = {
      {"a header line of 16 KiB", head + "x-filler: " + std::string(16 * 1024, 'a') + "\r\n\r\n",
       431},
      {"many small headers, 16 KiB in all",
       [&] {
         std::string many = head;
         for (int i = 0; i < 1024; ++i)
           many += "x-h" + std::to_string(i) + ": abcdefgh\r\n";
         return many + "\r\n";
       }(),
       431},
      // Refused on the declared length, before any of the body is sent.
      {"a declared body of 10 MB", head + "Content-Length: 10000000\r\n\r\n", 413},
      {"not HTTP", "HELLO\r\n\r\n", 400},
      {"a bad header line", head + "no colon here\r\n\r\n", 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(emulator.port(), emulator.caFile());
    client.write(c.bytes);
    const auto reply = client.readUntilClosed();
    EXPECT_EQ(RawClient::status(reply.bytes), c.status) << reply.bytes.substr(0, 200);
    EXPECT_NE(reply.bytes.find("\"error\""), std::string::npos);
    EXPECT_TRUE(reply.closed);
  }
  const backend::Counters counters = emulator.counters();
  EXPECT_EQ(counters.refusedRequests, std::size(cases));
  EXPECT_EQ(counters.requests, 0u);
  EXPECT_EQ(RawClient::status(goodNonceRequest(emulator).bytes), 200);
}

}  // namespace
}  // namespace zem::test
