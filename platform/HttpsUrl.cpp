#include "platform/HttpsUrl.h"

#include <algorithm>

#include "runtime/AsciiCase.h"

namespace zem::platform {
namespace {
bool forbidden(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u <= 0x20 || u == 0x7f || c == '"' || c == '<' || c == '>' || c == '\\';
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// A port of one to five digits no larger than 65535; an empty one stands for the default.
bool validPort(std::string_view port) {
  return port.size() <= 5 && std::all_of(port.begin(), port.end(), isDigit) &&
         (port.size() < 5 || port <= "65535");
}
}  // namespace

std::optional<HttpsUrl> HttpsUrl::parse(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  if (url.size() <= scheme.size() ||
      !runtime::equalsIgnoringAsciiCase(url.substr(0, scheme.size()), scheme) ||
      std::any_of(url.begin(), url.end(), forbidden)) {
    return std::nullopt;
  }
  url.remove_prefix(scheme.size());
  url = url.substr(0, url.find('#'));
  const auto authorityEnd = std::min(url.find('/'), url.find('?'));
  const std::string_view authority = url.substr(0, authorityEnd);
  if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;

  std::string_view host;
  std::string_view port;
  if (authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
    const auto rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      port = rest.substr(1);
    }
  } else {
    const auto colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (host.empty() || !validPort(port)) return std::nullopt;

  HttpsUrl out;
  out.host = runtime::asciiLowered(host);
  out.port = port.empty() ? "443" : std::string(port);
  out.authority = std::string(authority);
  const auto rest =
      authorityEnd == std::string_view::npos ? std::string_view() : url.substr(authorityEnd);
  // A query straight after the authority ("https://host?q") still needs the path "/".
  out.target = rest.empty() || rest.front() == '?' ? "/" + std::string(rest) : std::string(rest);
  return out;
}

}  // namespace zem::platform
