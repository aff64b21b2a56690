#pragma once

#include <string>

#include "zem/platform/HttpTransport.h"

namespace zem {

// Returns `request` as one curl command line: method, headers, body and URL. Secrets are masked:
// the values of "x-api-key" and "Authorization" (its scheme word kept) and the "refreshToken" of a
// JSON body show as "***".
std::string curlDescription(const platform::HttpRequest& request);

}  // namespace zem
