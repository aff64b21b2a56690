#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zem::simulator {

// The credentials of a run, known only in memory, and the check that none of them reaches a
// text meant for people (the log, the SDK's console output, the timeline). Secrets are never
// written anywhere by this class; findings name the kind of secret and the place. Thread-safe.
class SecretGuard {
 public:
  // Remembers `secret` (ignored when shorter than 8 characters, which would match by chance).
  void add(std::string kind, std::string secret);

  // Returns the kinds of the secrets that occur in `text`.
  std::vector<std::string> find(std::string_view text) const;
  // Returns `text` with every secret replaced by "<redacted>".
  std::string redact(std::string text) const;

 private:
  struct Secret {
    std::string kind;
    std::string value;
  };
  mutable std::mutex mutex_;
  std::vector<Secret> secrets_;
};

}  // namespace zem::simulator
