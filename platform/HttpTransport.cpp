#include "zem/platform/HttpTransport.h"

#include <algorithm>

namespace zem::platform {
namespace {
// ASCII case folding: header names are ASCII, and the C locale's tolower is a call per byte.
char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return lower(x) == lower(y); });
}

const std::string* find(const std::vector<HttpHeader>& headers, std::string_view name) {
  for (const auto& h : headers) {
    if (sameName(h.name, name)) return &h.value;
  }
  return nullptr;
}
}  // namespace

const std::string* HttpRequest::header(std::string_view name) const {
  return find(headers, name);
}

void HttpRequest::setHeader(std::string_view name, std::string value) {
  removeHeader(name);
  headers.emplace_back(std::string(name), std::move(value));
}

void HttpRequest::removeHeader(std::string_view name) {
  std::erase_if(headers, [&](const HttpHeader& h) { return sameName(h.name, name); });
}

const std::string* HttpResponse::header(std::string_view name) const {
  return find(headers, name);
}

}  // namespace zem::platform
