/*
 * Looks up, replaces and removes header fields by name, ignoring ASCII case; requests and
 * responses share one linear search that returns the first match.
 */
#include "zem/platform/HttpTransport.h"

#include <algorithm>

#include "runtime/AsciiCase.h"

namespace zem::platform {
namespace {
const std::string* find(const std::vector<HttpHeader>& headers, std::string_view name) {
  for (const auto& h : headers) {
    if (runtime::equalsIgnoringAsciiCase(h.name, name)) return &h.value;
  }
  return nullptr;
}
}  // namespace

const std::string* HttpRequest::header(std::string_view name) const {
  return find(headers, name);
}

// Removing first leaves one field per name: setting "Accept" after "accept" keeps only the new
// value, appended last.
void HttpRequest::setHeader(std::string_view name, std::string value) {
  removeHeader(name);
  headers.emplace_back(std::string(name), std::move(value));
}

void HttpRequest::removeHeader(std::string_view name) {
  std::erase_if(
      headers, [&](const HttpHeader& h) { return runtime::equalsIgnoringAsciiCase(h.name, name); });
}

const std::string* HttpResponse::header(std::string_view name) const {
  return find(headers, name);
}

}  // namespace zem::platform
