/*
 * Takes absolute https URLs apart with one shared check: split rejects a wrong scheme, forbidden
 * characters, user information, an empty host or a bad port, and parse then normalizes what split
 * found, while isValid runs only the check.
 */
#include "platform/HttpsUrl.h"

#include <algorithm>
#include <array>

#include "runtime/AsciiCase.h"

namespace zem::platform {
namespace {
// The characters no URL carries unencoded: blanks, controls, '"', '<', '>' and '\\'.
constexpr auto kForbidden = [] {
  // Every byte up to and including the space (0x20) is forbidden, plus DEL and four punctuation
  // marks; bytes above 0x7F stay allowed.
  std::array<bool, 256> table{};
  for (int c = 0; c <= 0x20; ++c)
    table[c] = true;
  for (unsigned char c : {'\x7f', '"', '<', '>', '\\'})
    table[c] = true;
  return table;
}();

bool forbidden(char c) {
  return kForbidden[static_cast<unsigned char>(c)];
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// A port of one to five digits no larger than 65535; an empty one stands for the default.
bool validPort(std::string_view port) {
  // Five-digit ports compare as text, which orders correctly because both sides have five digits:
  // "65535" passes, "65536" fails, "08080" passes.
  return port.size() <= 5 && std::all_of(port.begin(), port.end(), isDigit) &&
         (port.size() < 5 || port <= "65535");
}

// The parts of an absolute https URL as written.
struct Parts {
  std::string_view host;
  std::string_view port;
  std::string_view authority;
  std::string_view rest;  // path and query
};

std::optional<Parts> split(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  if (url.size() <= scheme.size() ||
      !runtime::equalsIgnoringAsciiCase(url.substr(0, scheme.size()), scheme) ||
      std::any_of(url.begin(), url.end(), forbidden)) {
    return std::nullopt;
  }
  url.remove_prefix(scheme.size());
  url = url.substr(0, url.find('#'));
  Parts parts;
  // npos is the largest value, so min picks whichever of '/' or '?' comes first, or npos when
  // neither appears and all that is left is the authority.
  const auto authorityEnd = std::min(url.find('/'), url.find('?'));
  parts.authority = url.substr(0, authorityEnd);
  if (authorityEnd != std::string_view::npos) parts.rest = url.substr(authorityEnd);
  const auto authority = parts.authority;
  if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;

  if (authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // For "[::1]:8443" the host is "::1" and the port "8443"; a colon inside the brackets never
    // splits off a port.
    parts.host = authority.substr(1, close - 1);
    const auto afterHost = authority.substr(close + 1);
    if (!afterHost.empty()) {
      if (afterHost.front() != ':') return std::nullopt;
      parts.port = afterHost.substr(1);
    }
  } else {
    const auto colon = authority.find(':');
    parts.host = authority.substr(0, colon);
    if (colon != std::string_view::npos) parts.port = authority.substr(colon + 1);
  }
  if (parts.host.empty() || !validPort(parts.port)) return std::nullopt;
  return parts;
}
}  // namespace

std::optional<HttpsUrl> HttpsUrl::parse(std::string_view url) {
  const auto parts = split(url);
  if (!parts) return std::nullopt;
  HttpsUrl out;
  out.host = runtime::asciiLowered(parts->host);
  out.port = parts->port.empty() ? "443" : std::string(parts->port);
  out.authority = std::string(parts->authority);
  // A query straight after the authority ("https://host?q") still needs the path "/".
  const auto rest = parts->rest;
  out.target = rest.empty() || rest.front() == '?' ? "/" + std::string(rest) : std::string(rest);
  return out;
}

bool HttpsUrl::isValid(std::string_view url) {
  return split(url).has_value();
}

}  // namespace zem::platform
