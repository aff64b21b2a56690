#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "zem/Export.h"

namespace zem::sim {

// A backend for trying the SDK without one of your own: the backend emulator, serving the
// backend protocol in this process over TLS on the loopback address, with a certificate authority
// of its own. It knows the API keys, refresh tokens, beacons and events of a seed file; the
// built-in demo seed by default. Its certificates live in a fresh directory under the temporary
// directory, removed with the backend.
//
// Serves from a thread of its own; every method is safe from any thread.
class ZEM_EXPORT Backend {
 public:
  // Starts serving the seed in `seedFile`, or the built-in demo seed when it is empty. Returns
  // nullptr when the seed cannot be read or the server cannot start; `error`, when given,
  // receives why.
  static std::unique_ptr<Backend> start(const std::filesystem::path& seedFile = {},
                                        std::string* error = nullptr);

  // Stops serving and removes the certificates.
  ~Backend();
  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;

  // "https://127.0.0.1:<port>": what the host gives ZemController::setBackendOrigin.
  const std::string& origin() const;
  // The PEM file of the backend's certificate authority: what the host gives
  // ZemController::setTrustedCaFile.
  const std::string& caFile() const;
  // The seed's first API key of 24 characters and first refresh token of 64: credentials
  // ZemController::initSession takes. Empty when the seed has none of that length.
  const std::string& apiKey() const;
  const std::string& refreshToken() const;

  // Returns how many proofs the backend has accepted so far: "validate" requests it answered
  // with the beacon's events.
  std::uint64_t acceptedProofs() const;

 private:
  friend class BackendAccess;
  struct Impl;
  explicit Backend(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zem::sim
