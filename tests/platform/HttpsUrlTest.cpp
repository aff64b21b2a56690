/*
 * Checks HttpsUrl's parser against two tables of inputs. Every accepted URL must pass isValid and
 * parse into the expected host, port, authority and request target. Every refused one must fail
 * both parse and isValid. The accepted table pins the rules: the scheme matches in any case, the
 * host is lowercased while authority keeps its spelling, and IPv6 brackets are dropped from host.
 * The port falls back to 443 even after an empty colon, and the target falls back to "/" and loses
 * any fragment.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/HttpsUrl.h"

namespace zem {
namespace {

using platform::HttpsUrl;

TEST(HttpsUrlTest, TakesAnAbsoluteHttpsUrlApart) {
  // Each field is the exact text expected for that part of `url`.
  struct Case {
    const char* url;
    const char* host;
    const char* port;
    const char* authority;
    const char* target;
  };
  const std::vector<Case> cases = {
      {"https://api.example/api/protocol/v0/nonce", "api.example", "443", "api.example",
       "/api/protocol/v0/nonce"},
      {"HTTPS://Api.Example:8443/Nonce", "api.example", "8443", "Api.Example:8443", "/Nonce"},
      {"hTtPs://127.0.0.1:9/x?y=1#frag", "127.0.0.1", "9", "127.0.0.1:9", "/x?y=1"},
      {"https://[::1]:8443/validate", "::1", "8443", "[::1]:8443", "/validate"},
      {"https://[::1]", "::1", "443", "[::1]", "/"},
      {"https://host", "host", "443", "host", "/"},
      {"https://host?q", "host", "443", "host", "/?q"},
      {"https://host:/p", "host", "443", "host:", "/p"},
      {"https://host:65535/", "host", "65535", "host:65535", "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_TRUE(HttpsUrl::isValid(c.url));
    auto url = HttpsUrl::parse(c.url);
    // Stops this case before the empty result would be dereferenced below.
    ASSERT_TRUE(url);
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->port, c.port);
    EXPECT_EQ(url->authority, c.authority);
    EXPECT_EQ(url->target, c.target);
  }
  // The keys must match although host case differs and one URL writes 443, so originKey cannot be
  // taken from the authority text.
  EXPECT_EQ(HttpsUrl::parse("https://API.example/a")->originKey(),
            HttpsUrl::parse("https://api.example:443/b")->originKey());
}

TEST(HttpsUrlTest, RefusesWhatIsNotAnAbsoluteHttpsUrl) {
  // Covers an empty host, userinfo, a non-digit port, ports one past 65535 and far past it, an
  // unclosed or trailed IPv6 bracket, and space, quote, angle bracket, backslash, DEL or newline
  // in the target.
  for (const char* url : {
           "",
           "https://",
           "http://api.example/",
           "not a url/api/protocol/v0/nonce",
           "https:/api.example/",
           "https://:8443/",
           "https://user@api.example/",
           "https://api.example:84x3/",
           "https://api.example:65536/",
           "https://api.example:123456/",
           "https://[::1/",
           "https://[::1]x/",
           "https://api.example/a b",
           "https://api.example/\"quoted\"",
           "https://api.example/<tag>",
           "https://api.example/back\\slash",
           "https://api.example/\x7f",
           "https://api.example/\n",
       }) {
    SCOPED_TRACE(url);
    // Both entry points are checked so that they cannot disagree on a refusal.
    EXPECT_FALSE(HttpsUrl::parse(url));
    EXPECT_FALSE(HttpsUrl::isValid(url));
  }
}

}  // namespace
}  // namespace zem
