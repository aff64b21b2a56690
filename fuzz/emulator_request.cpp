// The emulator's request handling: raw bytes as a client sends them on one connection (one or
// more requests, headers and JSON bodies of the three endpoints), parsed with the server's
// limits and answered by the protocol.
//
// The input may name a live access token, the demo device's key and its signature of a nonce the
// emulator issued as "@TOKEN@", "@KEY@" and "@SIGNATURE@", so that the fuzzer reaches the
// protocol's deeper answers.
//
// Property: every request is answered with a 2xx or a 4xx, never a 5xx; every answer is JSON of
// its endpoint's shape ({"error", "status"} for a refusal; the SDK's own decoders accept each
// success); the signed nonce is accepted at most once however often it is sent.
#include <boost/beast/http/error.hpp>
#include <boost/json/parse.hpp>

#include "BackendProtocol.h"
#include "support/FuzzCheck.h"
#include "zemSdk/network/dto/WireCodec.h"
#include "zemSdk/signing/Base64.h"

namespace {
namespace http = boost::beast::http;
namespace json = boost::json;
using zem::backend::BackendProtocol;
using zem::backend::Bytes;
using zem::backend::Reply;
using zem::fuzz::require;

const Bytes kDeviceSeed = [] {
  Bytes seed;
  for (int i = 1; i <= 32; ++i)
    seed.push_back(static_cast<std::uint8_t>(i));
  return seed;
}();

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

void checkRefusal(const Reply& reply) {
  require(reply.status >= 400 && reply.status < 500, "a request was answered with a 5xx");
  json::error_code ec;
  const json::value body = json::parse(reply.body, ec);
  require(!ec && body.is_object(), "a refusal's body is not a JSON object");
  const json::value* error = body.get_object().if_contains("error");
  const json::value* status = body.get_object().if_contains("status");
  require(error && error->is_string(), "a refusal has no \"error\" text");
  require(status && status->is_number() && status->to_number<unsigned>() == reply.status,
          "a refusal's \"status\" is not its status code");
}

// Checks one answer; returns whether it accepted a proof.
bool checkAnswer(std::string_view target, const Reply& reply) {
  require(!reply.close && reply.contentType == "application/json",
          "an answer is not JSON, or no answer at all");
  if (reply.status != 200) {
    checkRefusal(reply);
    return false;
  }
  if (target == "/api/protocol/v0/nonce") {
    const json::value text = json::parse(reply.body);
    require(text.is_string(), "a nonce reply is not a JSON string");
    const auto bytes = zem::base64Decode(text.get_string());
    require(bytes && bytes->size() == 32, "a nonce is not the Base64 text of 32 bytes");
    return false;
  }
  if (target == "/api/protocol/v0/auth/refresh") {
    require(!zem::decodeJson<zem::RefreshAuthResponseDto>(reply.body).idToken.empty(),
            "a refresh returned an empty token");
    return false;
  }
  require(target == "/api/protocol/v0/validate", "a 200 from an unknown endpoint");
  zem::decodeJsonList<zem::PresenceProofResponseDto>(reply.body);
  return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const zem::backend::Seed seed = zem::backend::Seed::defaultSeed();
  BackendProtocol::Options options;
  options.seed = seed;
  BackendProtocol protocol(std::move(options));
  const auto nonce = zem::base64Decode(protocol.issueNonce());
  std::string input(zem::fuzz::textOf(data, size));
  replaceAll(input, "@TOKEN@", protocol.issueAccessToken());
  replaceAll(input, "@KEY@",
             zem::backend::base58EncodeBytes(zem::backend::ed25519PublicKey(kDeviceSeed)));
  replaceAll(input, "@SIGNATURE@",
             zem::backend::base58EncodeBytes(zem::backend::ed25519Sign(kDeviceSeed, *nonce)));

  const zem::backend::RequestLimits limits;
  std::string_view rest = input;
  int accepted = 0;
  // As the server reads a connection: request after request until the bytes end or one fails.
  while (!rest.empty()) {
    http::request_parser<http::string_body> parser;
    limits.applyTo(parser);
    parser.eager(true);
    boost::beast::error_code ec;
    while (!parser.is_done() && !rest.empty() && !ec) {
      const std::size_t used = parser.put(boost::asio::buffer(rest.data(), rest.size()), ec);
      rest.remove_prefix(used);
      if (ec == http::error::need_more) {
        ec = {};
        if (used == 0) break;
      }
    }
    if (!parser.is_done() && !ec) {
      // The connection ends here: a partial request is dropped, never answered.
      parser.put_eof(ec);
      if (!parser.is_done()) break;
    }
    if (ec) {
      checkRefusal(zem::backend::refusal(ec));
      break;
    }
    const Reply reply = protocol.handle(parser.get());
    if (checkAnswer(parser.get().target(), reply)) ++accepted;
    if (!parser.get().keep_alive()) break;
  }
  require(accepted <= 1, "one nonce was accepted twice");
  return 0;
}
