#include "zemSdk/network/CurlDescription.h"

#include <strings.h>

#include <algorithm>
#include <array>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <cstdint>
#include <cstring>

namespace zem {
namespace {
constexpr const char* kMask = "***";

// The characters a double-quoted POSIX shell word needs escaped, as a table: this scans every
// character of every request's line.
constexpr auto kSpecial = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : {'"', '\\', '$', '`'})
    t[c] = true;
  return t;
}();

// Nonzero exactly when some byte of `word` equals `c`.
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t matches(std::uint64_t word, unsigned char c) {
  const std::uint64_t x = word ^ (kOnes * c);
  return (x - kOnes) & ~x & (kOnes * 0x80);
}

// Appends `text` to `out` as the inside of a double-quoted POSIX shell word. Eight bytes at a
// time are checked for a special character first: most words have none.
void appendEscaped(std::string& out, std::string_view text) {
  const char* p = text.data();
  const std::size_t n = text.size();
  std::size_t run = 0;
  std::size_t i = 0;
  while (i < n) {
    if (n - i >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p + i, sizeof word);
      if ((matches(word, '"') | matches(word, '\\') | matches(word, '$') | matches(word, '`')) ==
          0) {
        i += 8;
        continue;
      }
    }
    for (const std::size_t stop = std::min(n, i + 8); i < stop; ++i) {
      if (!kSpecial[static_cast<unsigned char>(p[i])]) continue;
      out.append(p + run, i - run);
      out.push_back('\\');
      run = i;
    }
  }
  out.append(p + run, n - run);
}

// The part of a header's value that may be shown: all of it, the scheme word of an
// "Authorization" value, or nothing; `masked` tells whether the mask follows.
std::string_view shownHeaderValue(const platform::HttpHeader& h, bool& masked) {
  masked = true;
  if (strcasecmp(h.name.c_str(), "x-api-key") == 0) return {};
  if (strcasecmp(h.name.c_str(), "Authorization") == 0) {
    const auto blank = h.value.find(' ');
    return blank == std::string::npos ? std::string_view()
                                      : std::string_view(h.value).substr(0, blank + 1);
  }
  masked = false;
  return h.value;
}

std::string maskedBody(const std::string& body) {
  if (body.find("refreshToken") == std::string::npos) return body;
  boost::system::error_code ec;
  auto value = boost::json::parse(body, ec);
  // A body that mentions the key but is not JSON is not shown at all.
  if (ec) return kMask;
  if (auto* object = value.if_object()) {
    if (auto* token = object->if_contains("refreshToken")) *token = kMask;
  }
  return boost::json::serialize(value);
}
}  // namespace

std::string curlDescription(const platform::HttpRequest& request) {
  // One buffer sized for the usual case: this runs for every request.
  std::size_t size = 32 + request.method.size() + request.url.size() + request.body.size();
  for (const auto& h : request.headers)
    size += 10 + h.name.size() + h.value.size();
  std::string out;
  out.reserve(size);
  out += "$ curl -v -X ";
  out += request.method;
  for (const auto& h : request.headers) {
    out += " -H \"";
    appendEscaped(out, h.name);
    out += ": ";
    bool masked = false;
    appendEscaped(out, shownHeaderValue(h, masked));
    if (masked) out += kMask;
    out += '"';
  }
  if (!request.body.empty()) {
    out += " -d \"";
    appendEscaped(out, maskedBody(request.body));
    out += '"';
  }
  out += " \"";
  appendEscaped(out, request.url);
  out += '"';
  return out;
}

}  // namespace zem
