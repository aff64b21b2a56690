#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zem::platform {

// An absolute https URL taken apart for a request. The one reading of URLs in the SDK: the
// backend client checks the URLs it builds with it, and the transport sends what it yields.
struct HttpsUrl {
  std::string host;       // in lower case, without the brackets of an IPv6 address
  std::string port;       // decimal; "443" when the URL names none
  std::string authority;  // host and port as written, for the Host header
  std::string target;     // path and query; "/" when the URL has no path; never the fragment

  // Returns the parts of `url`, or nothing when it is not an absolute https URL: the scheme
  // "https" in any case, a host, an optional port of at most 65535, no user information, and no
  // blank, control character, '"', '<', '>' or '\' anywhere.
  static std::optional<HttpsUrl> parse(std::string_view url);
  // Returns whether `parse` would accept `url`.
  static bool isValid(std::string_view url);

  // The key of the url's origin, the same for every URL of one host and port.
  std::string originKey() const { return host + '|' + port; }
};

}  // namespace zem::platform
