/*
 * Lends each origin's idle connection to one request at a time and keeps it again afterwards,
 * keyed by an origin string.
 */
#include "platform/linux/ConnectionPool.h"

namespace zem::platform {

std::unique_ptr<HttpsConnection> ConnectionPool::take(const std::string& originKey) {
  auto it = idle_.find(originKey);
  if (it == idle_.end()) return nullptr;
  auto connection = std::move(it->second);
  idle_.erase(it);
  // Erased from the map before this check, so a dead connection is destroyed here instead of
  // staying pooled.
  if (!connection->stillUsable()) return nullptr;
  return connection;
}

void ConnectionPool::keep(const std::string& originKey,
                          std::unique_ptr<HttpsConnection> connection) {
  idle_[originKey] = std::move(connection);
}

}  // namespace zem::platform
