#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "zemSdk/network/dto/AnyEncodable.h"
#include "zemSdk/network/dto/PresenceProofRequestDto.h"

namespace zem {

// The backend calls the SDK makes, each with what its request needs.
class Endpoint {
 public:
  enum class Kind { refresh, validate, nonce };

  // POST "auth/refresh" on the unauthenticated session; replies RefreshAuthResponseDto.
  struct Refresh {
    std::string refreshToken;
  };
  // POST "validate" on the authenticated session; replies a list of PresenceProofResponseDto.
  struct Validate {
    std::vector<PresenceProofRequestDto> proofs;
  };
  // GET "nonce" on the authenticated session; replies the nonce's Base64 text.
  struct Nonce {};

  Endpoint(Refresh r) : payload_(std::move(r)) {}
  Endpoint(Validate v) : payload_(std::move(v)) {}
  Endpoint(Nonce n) : payload_(n) {}

  Kind kind() const { return static_cast<Kind>(payload_.index()); }
  // The path below the base URL, without a leading "/".
  std::string path() const;
  std::string method() const;
  bool usesAuthenticatedSession() const { return kind() != Kind::refresh; }
  // The request body, or nullopt for none.
  std::optional<AnyEncodable> body() const;

 private:
  std::variant<Refresh, Validate, Nonce> payload_;
};

}  // namespace zem
