#include "zemSdk/network/CurlDescription.h"

#include <strings.h>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

namespace zem {
namespace {
constexpr const char* kMask = "***";

// Quotes `text` for a POSIX shell inside double quotes.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\' || c == '$' || c == '`') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::string maskedHeaderValue(const platform::HttpHeader& h) {
  if (strcasecmp(h.name.c_str(), "x-api-key") == 0) return kMask;
  if (strcasecmp(h.name.c_str(), "Authorization") == 0) {
    const auto blank = h.value.find(' ');
    return blank == std::string::npos ? kMask : h.value.substr(0, blank + 1) + kMask;
  }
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
  std::string out = "$ curl -v -X " + request.method;
  for (const auto& h : request.headers)
    out += " -H " + quoted(h.name + ": " + maskedHeaderValue(h));
  if (!request.body.empty()) out += " -d " + quoted(maskedBody(request.body));
  out += " " + quoted(request.url);
  return out;
}

}  // namespace zem
