#include <gtest/gtest.h>

#include <atomic>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <fstream>

#include "LoopbackTlsServer.h"
#include "TestCertificates.h"
#include "platform/linux/BeastHttpTransport.h"
#include "support/TempDir.h"
#include "support/VirtualTime.h"

namespace zem::test {
namespace {
namespace asio = boost::asio;
namespace ssl = asio::ssl;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

// A TLS server on loopback with the certificate and protocol versions a case gives. It answers
// every request that gets through with 200, and counts them.
class TlsServer final : public LoopbackTlsServer {
 public:
  struct Setup {
    TestCertificates::Pem identity;
    int maxProtocol = 0;  // e.g. TLS1_1_VERSION; 0: any
  };

  explicit TlsServer(const Setup& setup) : LoopbackTlsServer(setup.identity) {
    if (setup.maxProtocol != 0) {
      // An old server: OpenSSL refuses these versions at its default security level.
      SSL_CTX_set_security_level(tls().native_handle(), 0);
      SSL_CTX_set_cipher_list(tls().native_handle(), "DEFAULT@SECLEVEL=0");
      SSL_CTX_set_min_proto_version(tls().native_handle(), TLS1_VERSION);
      SSL_CTX_set_max_proto_version(tls().native_handle(), setup.maxProtocol);
    }
    start();
  }

  ~TlsServer() override { stop(); }

  int requests() const { return requests_; }

 private:
  struct Exchange {
    std::shared_ptr<Stream> stream;
    boost::beast::flat_buffer buffer;
    http::request<http::string_body> request;
    http::response<http::string_body> response{http::status::ok, 11};
  };

  void serve(std::shared_ptr<Stream> stream) override {
    auto x = std::make_shared<Exchange>();
    x->stream = std::move(stream);
    http::async_read(*x->stream, x->buffer, x->request,
                     [this, x](boost::system::error_code ec, std::size_t) {
                       if (ec) return;
                       ++requests_;
                       x->response.body() = "{}";
                       x->response.keep_alive(false);
                       x->response.prepare_payload();
                       http::async_write(*x->stream, x->response,
                                         [x](boost::system::error_code, std::size_t) {});
                     });
  }

  std::atomic<int> requests_{0};
};

// The SDK's HTTPS transport, trusting the test CA besides the system's store, against servers
// that present what a client must refuse.
class TlsRefusalTest : public VirtualTimeTest {
 protected:
  TlsRefusalTest() {
    caFile = dir.path() / "ca.pem";
    std::ofstream(caFile) << certificates.caPem();
  }

  // Sends one GET to `server` as "localhost"; returns the error, or nullptr for a response.
  std::exception_ptr get(TlsServer& server) {
    platform::BeastHttpTransport::Options options;
    options.extraCaFile = caFile.string();
    options.serialExecutor = true;
    platform::BeastHttpTransport transport(main(), options);
    platform::HttpRequest request;
    request.method = "GET";
    request.url = "https://localhost:" + std::to_string(server.port()) + "/api/protocol/v0/nonce";
    bool done = false;
    std::exception_ptr error;
    transport.send(request, [&](std::exception_ptr e, platform::HttpResponse) {
      error = e;
      done = true;
    });
    EXPECT_TRUE(driver.runUntil([&] { return done; }));
    return error;
  }

  TempDir dir;
  TestCertificates certificates;
  std::filesystem::path caFile;
};

std::string describe(std::exception_ptr error, platform::HttpTransportError::Code* code) {
  try {
    std::rethrow_exception(error);
  } catch (const platform::HttpTransportError& e) {
    *code = e.code();
    return e.what();
  } catch (const std::exception& e) {
    return std::string("not a transport error: ") + e.what();
  }
}

TEST_F(TlsRefusalTest, RefusesEachBadServerWithAClearErrorAndSendsNothing) {
  const std::string localhost = "DNS:localhost,IP:127.0.0.1";
  using std::chrono::hours;
  struct Case {
    const char* name;
    TlsServer::Setup setup;
    const char* reason;  // in the error's text
  };
  const Case cases[] = {
      {"an expired certificate",
       {certificates.server(localhost, {hours(-48), hours(-24)})},
       "certificate has expired"},
      {"a certificate for another host name",
       {certificates.server("DNS:backend.example,IP:192.0.2.1")},
       "hostname mismatch"},
      {"a self-signed certificate not in the trust store",
       {certificates.server(localhost, TestCertificates::validNow(), true)},
       "self-signed certificate"},
      {"a server that speaks TLS 1.1 at most",
       {certificates.server(localhost), TLS1_1_VERSION},
       "protocol version"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TlsServer server(c.setup);
    const std::exception_ptr error = get(server);
    ASSERT_TRUE(error) << "the request went through";
    platform::HttpTransportError::Code code = platform::HttpTransportError::Code::other;
    const std::string text = describe(error, &code);
    EXPECT_EQ(code, platform::HttpTransportError::Code::secureConnectionFailed) << text;
    EXPECT_NE(text.find(c.reason), std::string::npos) << text;
    EXPECT_EQ(server.requests(), 0);
  }
}

// The same servers with what a client must accept: a request gets through, so each refusal above
// is down to the one thing its case changed.
TEST_F(TlsRefusalTest, AcceptsAValidCertificateOverTls12AndLater) {
  for (const int maxProtocol : {0, TLS1_2_VERSION}) {
    SCOPED_TRACE(maxProtocol);
    TlsServer server({certificates.server("DNS:localhost,IP:127.0.0.1"), maxProtocol});
    const std::exception_ptr error = get(server);
    platform::HttpTransportError::Code code;
    EXPECT_FALSE(error) << describe(error, &code);
    EXPECT_EQ(server.requests(), 1);
  }
}

}  // namespace
}  // namespace zem::test
