/*
 * Holds the run's secrets with their kinds in a mutex-guarded list and searches or rewrites text
 * for them. Each method holds the lock for its whole body, so an add never interleaves with a
 * search or a redaction.
 */
#include "SecretGuard.h"

#include <algorithm>

namespace zem::simulator {

void SecretGuard::add(std::string kind, std::string secret) {
  // Short strings are dropped before the lock is taken.
  if (secret.size() < 8) return;
  std::lock_guard lock(mutex_);
  const bool known = std::any_of(secrets_.begin(), secrets_.end(),
                                 [&](const Secret& s) { return s.value == secret; });
  // A value already known keeps the kind it was first added with.
  if (!known) secrets_.push_back(Secret{std::move(kind), std::move(secret)});
}

std::vector<std::string> SecretGuard::find(std::string_view text) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> kinds;
  for (const auto& s : secrets_) {
    if (text.find(s.value) != std::string_view::npos &&
        std::find(kinds.begin(), kinds.end(), s.kind) == kinds.end())
      kinds.push_back(s.kind);
  }
  return kinds;
}

std::string SecretGuard::redact(std::string text) const {
  std::lock_guard lock(mutex_);
  for (const auto& s : secrets_) {
    // Each search resumes where the last replacement began, so the inserted "<redacted>" text is
    // scanned again for this secret and for later ones.
    for (auto at = text.find(s.value); at != std::string::npos; at = text.find(s.value, at))
      text.replace(at, s.value.size(), "<redacted>");
  }
  return text;
}

}  // namespace zem::simulator
