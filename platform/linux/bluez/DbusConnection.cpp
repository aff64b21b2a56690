#include "platform/linux/bluez/DbusConnection.h"

#include <poll.h>

#include <boost/asio/post.hpp>
#include <iostream>

#include "runtime/RealWork.h"

namespace zem::platform::bluez {
namespace {
// A broken connection makes every processing attempt fail; a callback that threw fails one.
constexpr int kFailuresBeforeLost = 8;
}  // namespace

DbusConnection::DbusConnection(std::unique_ptr<sdbus::IConnection> connection)
    : connection_(std::move(connection)) {}

DbusConnection::~DbusConnection() {
  *alive_ = false;
  if (timer_) timer_->cancel();
  if (descriptor_) {
    descriptor_->cancel();
    // The descriptor belongs to sd-bus, which closes it with the connection.
    descriptor_->release();
  }
  // Proxies first: their pending calls refer to the connection.
  proxies_.clear();
}

std::unique_ptr<DbusConnection> DbusConnection::openSystemBus() {
  return std::make_unique<DbusConnection>(sdbus::createSystemBusConnection());
}

sdbus::IProxy& DbusConnection::proxy(const std::string& destination, const std::string& path) {
  auto& slot = proxies_[{destination, path}];
  // On the one connection: the overload without one opens another bus connection with a thread.
  if (!slot) slot = sdbus::createProxy(*connection_, destination, path);
  return *slot;
}

void DbusConnection::forgetObject(const std::string& destination, const std::string& path) {
  auto it = proxies_.find({destination, path});
  if (it == proxies_.end()) return;
  // A proxy may be forgotten from inside one of its own reply handlers: destroy it later.
  auto doomed = std::shared_ptr<sdbus::IProxy>(std::move(it->second));
  proxies_.erase(it);
  if (executor_) boost::asio::post(*executor_, [doomed] {});
}

void DbusConnection::call(const std::string& destination, const std::string& path,
                          const std::string& interface, const std::string& method,
                          const Arguments& arguments, ReplyHandler done,
                          std::chrono::microseconds timeout) {
  try {
    auto& p = proxy(destination, path);
    auto message = p.createMethodCall(interface, method);
    if (arguments) arguments(message);
    auto work = std::make_shared<runtime::RealWork::Guard>();
    p.callMethod(
        message,
        [done, work](sdbus::MethodReply& reply, const sdbus::Error* error) {
          // An exception must not travel back into sd-bus's processing.
          try {
            done(error ? nullptr : &reply, error);
          } catch (const std::exception& e) {
            std::clog << "[ZEM][BlueZ] reply handler failed: " << e.what() << '\n';
          }
        },
        static_cast<std::uint64_t>(timeout.count()));
  } catch (const sdbus::Error& e) {
    // A call that cannot be sent (the bus broke) is answered with the error, later, like any.
    if (!executor_) throw;
    boost::asio::post(*executor_, [done = std::move(done), e, alive = std::weak_ptr<bool>(alive_)] {
      auto a = alive.lock();
      if (a && *a) done(nullptr, &e);
    });
    return;
  }
  // Sending may have left bytes to write and has set a new reply time-out.
  if (executor_) rearm();
}

void DbusConnection::addMatch(const std::string& rule, MessageHandler handler) {
  connection_->addMatch(
      rule,
      [handler = std::move(handler)](sdbus::Message& message) {
        try {
          handler(message);
        } catch (const std::exception& e) {
          std::clog << "[ZEM][BlueZ] signal handler failed: " << e.what() << '\n';
        }
      },
      sdbus::floating_slot);
}

void DbusConnection::start(boost::asio::any_io_executor executor) {
  executor_ = executor;
  timer_.emplace(executor);
  try {
    descriptor_.emplace(executor, connection_->getEventLoopPollData().fd);
  } catch (const std::exception& e) {
    std::clog << "[ZEM][BlueZ] cannot watch the bus: " << e.what() << '\n';
    markLost();
    return;
  }
  // Messages may have arrived during the synchronous calls before the start.
  postRound();
}

void DbusConnection::postRound() {
  if (roundPosted_) return;
  roundPosted_ = true;
  boost::asio::post(*executor_, [this, alive = std::weak_ptr<bool>(alive_)] {
    auto a = alive.lock();
    if (!a || !*a) return;
    roundPosted_ = false;
    processRound();
  });
}

void DbusConnection::processRound() {
  if (lost_) return;
  int failures = 0;
  for (;;) {
    try {
      if (!connection_->processPendingRequest()) break;
      failures = 0;
    } catch (const std::exception& e) {
      // A bus error, or an exception out of a handler: neither may leave the loop.
      if (++failures >= kFailuresBeforeLost) {
        std::clog << "[ZEM][BlueZ] bus connection broken: " << e.what() << '\n';
        markLost();
        return;
      }
    }
  }
  rearm();
}

void DbusConnection::rearm() {
  if (lost_ || !descriptor_) return;
  sdbus::IConnection::PollData poll;
  try {
    poll = connection_->getEventLoopPollData();
  } catch (const std::exception& e) {
    std::clog << "[ZEM][BlueZ] bus connection broken: " << e.what() << '\n';
    markLost();
    return;
  }
  auto onReady = [this, alive = std::weak_ptr<bool>(alive_)](bool* armed) {
    return [this, alive, armed](const boost::system::error_code& ec) {
      auto a = alive.lock();
      if (!a || !*a) return;
      *armed = false;
      if (ec == boost::asio::error::operation_aborted) return;
      if (ec) {
        std::clog << "[ZEM][BlueZ] bus descriptor failed: " << ec.message() << '\n';
        markLost();
        return;
      }
      processRound();
    };
  };
  if ((poll.events & POLLIN) && !readArmed_) {
    readArmed_ = true;
    descriptor_->async_wait(boost::asio::posix::stream_descriptor::wait_read, onReady(&readArmed_));
  }
  if ((poll.events & POLLOUT) && !writeArmed_) {
    writeArmed_ = true;
    descriptor_->async_wait(boost::asio::posix::stream_descriptor::wait_write,
                            onReady(&writeArmed_));
  }
  if (poll.timeout_usec == 0) {
    // Messages already read and queued inside sd-bus: the descriptor will not tell.
    postRound();
  } else if (poll.timeout_usec != timerDeadline_) {
    timerDeadline_ = poll.timeout_usec;
    if (timerDeadline_ == UINT64_MAX) {
      timer_->cancel();
      return;
    }
    // sd-bus deadlines are absolute on CLOCK_MONOTONIC, which is what steady_clock reads.
    timer_->expires_at(std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::microseconds(timerDeadline_))));
    timer_->async_wait(
        [this, alive = std::weak_ptr<bool>(alive_)](const boost::system::error_code& ec) {
          auto a = alive.lock();
          if (!a || !*a || ec) return;
          timerDeadline_ = UINT64_MAX;
          processRound();
        });
  }
}

void DbusConnection::markLost() {
  if (lost_) return;
  lost_ = true;
  if (timer_) timer_->cancel();
  if (descriptor_) descriptor_->cancel();
  if (lostHandler_) lostHandler_();
}

}  // namespace zem::platform::bluez
