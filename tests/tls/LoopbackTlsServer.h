#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <cstdint>
#include <memory>
#include <thread>

#include "TestCertificates.h"

namespace zem::test {

// A TLS server on a free port of 127.0.0.1, run on a thread of its own. What it does with a
// connection once the handshake is done is its subclass's: everything runs on that thread.
class LoopbackTlsServer {
 public:
  using Stream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;

  LoopbackTlsServer(const LoopbackTlsServer&) = delete;
  LoopbackTlsServer& operator=(const LoopbackTlsServer&) = delete;

  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

 protected:
  // Presents `identity`; accepts nothing before start().
  explicit LoopbackTlsServer(const TestCertificates::Pem& identity)
      : tls_(boost::asio::ssl::context::tls_server), acceptor_(io_) {
    tls_.use_certificate_chain(boost::asio::buffer(identity.certificate));
    tls_.use_private_key(boost::asio::buffer(identity.key), boost::asio::ssl::context::pem);
    const boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::make_address("127.0.0.1"), 0);
    acceptor_.open(endpoint.protocol());
    acceptor_.bind(endpoint);
    acceptor_.listen();
  }
  // REQUIRES: the subclass's destructor called stop().
  virtual ~LoopbackTlsServer() = default;

  // Starts accepting; call at the end of the subclass's constructor.
  void start() {
    accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  // Stops the server's thread; call first in the subclass's destructor.
  void stop() {
    io_.stop();
    if (thread_.joinable()) thread_.join();
  }

  // The context the server's connections use, to adjust before start().
  boost::asio::ssl::context& tls() { return tls_; }

  // Takes a connection whose handshake is done.
  virtual void serve(std::shared_ptr<Stream> stream) = 0;

 private:
  void accept() {
    acceptor_.async_accept(
        [this](boost::system::error_code ec, boost::asio::ip::tcp::socket socket) {
          if (ec) return;
          auto stream = std::make_shared<Stream>(std::move(socket), tls_);
          stream->async_handshake(boost::asio::ssl::stream_base::server,
                                  [this, stream](boost::system::error_code ec) {
                                    if (!ec) serve(stream);
                                  });
          accept();
        });
  }

  boost::asio::io_context io_;
  boost::asio::ssl::context tls_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::thread thread_;
};

}  // namespace zem::test
