#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/linux/HttpsConnection.h"

namespace zem::platform {

// The idle connections kept alive for later requests, at most one per origin. A request takes
// its origin's connection out while it uses it and hands it back when the connection may carry
// another. Use it from one executor only.
class ConnectionPool {
 public:
  // Returns the origin's idle connection if it can still carry a request, or nullptr; a connection
  // the server has closed meanwhile is dropped.
  std::unique_ptr<HttpsConnection> take(const std::string& originKey);

  // Keeps `connection` for the origin's next request, closing any other kept for it.
  void keep(const std::string& originKey, std::unique_ptr<HttpsConnection> connection);

  // Closes every idle connection.
  void clear() { idle_.clear(); }

 private:
  std::map<std::string, std::unique_ptr<HttpsConnection>> idle_;
};

}  // namespace zem::platform
