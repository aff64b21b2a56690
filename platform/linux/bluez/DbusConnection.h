#pragma once

#include <sdbus-c++/sdbus-c++.h>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace zem::platform::bluez {

// One connection to a D-Bus bus, driven on an Asio executor through the connection's descriptor
// and time-out: it has no thread of its own. Method calls go out asynchronously and their replies,
// like the signals it subscribed to, are handled on that executor. While a call is out it counts
// as real work, so a virtual clock waits for the answer instead of moving on.
//
// Before start() the owner may add match rules from any one thread; from start() on, use it on
// its executor only.
class DbusConnection {
 public:
  using Arguments = std::function<void(sdbus::MethodCall&)>;
  // Receives the reply, or the error (with `reply` null), of one call.
  using ReplyHandler = std::function<void(sdbus::MethodReply* reply, const sdbus::Error* error)>;
  using MessageHandler = std::function<void(sdbus::Message&)>;

  explicit DbusConnection(std::unique_ptr<sdbus::IConnection> connection);
  ~DbusConnection();
  DbusConnection(const DbusConnection&) = delete;
  DbusConnection& operator=(const DbusConnection&) = delete;

  // Opens the system bus at DBUS_SYSTEM_BUS_ADDRESS, or at the standard socket when that is unset.
  // Throws sdbus::Error when there is none.
  static std::unique_ptr<DbusConnection> openSystemBus();

  // Starts handling the bus on `executor`. REQUIRES: called once.
  void start(boost::asio::any_io_executor executor);

  // Calls `method` of `interface` on `path` at `destination`; `done` runs on the executor with the
  // reply or the error (also when the call could not be sent, or was not answered within
  // `timeout`: zero is the bus's default), never from inside this call. A call that is still out
  // when its object is forgotten, or the connection destroyed, is never answered.
  void call(const std::string& destination, const std::string& path, const std::string& interface,
            const std::string& method, const Arguments& arguments, ReplyHandler done,
            std::chrono::microseconds timeout = {});

  // Hands each incoming message that matches `rule` to `handler`, for the connection's lifetime.
  // Throws sdbus::Error. REQUIRES: start() has not been called (the bus confirms the rule
  // synchronously).
  void addMatch(const std::string& rule, MessageHandler handler);

  // Drops what the connection keeps for `path` at `destination`; its calls still out are dropped.
  void forgetObject(const std::string& destination, const std::string& path);

  // Runs `handler` once the bus connection has broken; nothing is handled after that.
  void setLostHandler(std::function<void()> handler) { lostHandler_ = std::move(handler); }
  bool lost() const { return lost_; }

 private:
  sdbus::IProxy& proxy(const std::string& destination, const std::string& path);
  // Handles everything the connection has read, then waits again.
  void processRound();
  // Waits for what the connection now wants: readable or writable descriptor, its time-out.
  void rearm();
  void postRound();
  void markLost();

  std::unique_ptr<sdbus::IConnection> connection_;
  std::map<std::pair<std::string, std::string>, std::unique_ptr<sdbus::IProxy>> proxies_;
  std::optional<boost::asio::any_io_executor> executor_;
  std::optional<boost::asio::posix::stream_descriptor> descriptor_;
  std::optional<boost::asio::steady_timer> timer_;
  std::uint64_t timerDeadline_ = UINT64_MAX;
  bool readArmed_ = false;
  bool writeArmed_ = false;
  bool roundPosted_ = false;
  bool lost_ = false;
  std::function<void()> lostHandler_;
  // Handlers queued on the executor check it: they find the connection gone after destruction.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace zem::platform::bluez
