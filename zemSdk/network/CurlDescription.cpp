#include "zemSdk/network/CurlDescription.h"

#include <array>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "runtime/AsciiCase.h"

namespace zem {
namespace {
constexpr const char* kMask = "***";

// The characters a double-quoted POSIX shell word needs escaped.
constexpr auto kNeedsBackslash = [] {
  std::array<bool, 256> table{};
  for (unsigned char c : {'"', '\\', '$', '`'})
    table[c] = true;
  return table;
}();

bool needsBackslash(char c) {
  return kNeedsBackslash[static_cast<unsigned char>(c)];
}

// Appends `text` to `out` as the inside of a double-quoted POSIX shell word: the text between
// two special characters as it is, each special character after a backslash.
void appendEscaped(std::string& out, std::string_view text) {
  std::size_t plain = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!needsBackslash(text[i])) continue;
    out.append(text, plain, i - plain);
    out.push_back('\\');
    plain = i;
  }
  out.append(text, plain);
}

// The part of a header's value that may be shown: all of it, the scheme word of an
// "Authorization" value, or nothing; `masked` tells whether the mask follows.
std::string_view shownHeaderValue(const platform::HttpHeader& h, bool& masked) {
  masked = true;
  if (runtime::equalsIgnoringAsciiCase(h.name, "x-api-key")) return {};
  if (runtime::equalsIgnoringAsciiCase(h.name, "Authorization")) {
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
