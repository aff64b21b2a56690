/*
 * Checks the network layer's error and request helpers without any network. NetworkError's text
 * forms and user messages are matched case by case; NetworkManager::mapError is fed transport and
 * client failures to show which error kind each becomes; endpointURL is shown joining a base and
 * an endpoint path; curlDescription is shown writing a request as one shell line, with secrets
 * masked and shell-special characters escaped.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "zem/platform/HttpTransport.h"
#include "zemSdk/network/CurlDescription.h"
#include "zemSdk/network/HttpClientError.h"
#include "zemSdk/network/NetworkManager.h"

namespace zem {
namespace {
using platform::HttpTransportError;

TEST(NetworkErrorTest, TextFormsAndUserMessages) {
  struct Case {
    NetworkError error;
    const char* text;
    const char* message;
  };
  const std::vector<Case> cases = {
      {NetworkError::serverError(503), "serverError(status: 503)",
       "Server error (status code 503)."},
      {NetworkError::unknown(std::make_exception_ptr(HttpClientError::explicitlyCancelled())),
       "unknown(Request explicitly cancelled.)", "Request explicitly cancelled."},
      {NetworkError::noInternet(), "noInternet", "No internet connection."},
      {NetworkError::timeout(), "timeout", "The request timed out."},
      {NetworkError::unauthorized(), "unauthorized", "Unauthorized. Please log in again."},
      {NetworkError::decodingFailed(), "decodingFailed", "The server returned unexpected data."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(std::string(c.error.what()), c.text);
    EXPECT_EQ(c.error.userMessage(), c.message);
  }
}

TEST(NetworkErrorTest, MapErrorClassifiesTheClientsFailures) {
  // Wraps an HttpTransportError inside HttpClientError::transport, the form in which transport
  // failures reach mapError.
  auto transport = [](HttpTransportError::Code code) {
    return std::make_exception_ptr(HttpClientError::transport(
        std::make_exception_ptr(HttpTransportError(code, "transport text"))));
  };
  auto clientError = [](HttpClientError e) { return std::make_exception_ptr(e); };
  struct Case {
    std::exception_ptr failure;
    NetworkError::Case expected;
  };
  const std::vector<Case> cases = {
      {transport(HttpTransportError::Code::notConnectedToInternet), NetworkError::Case::noInternet},
      {transport(HttpTransportError::Code::timedOut), NetworkError::Case::timeout},
      {transport(HttpTransportError::Code::cannotConnectToHost), NetworkError::Case::unknown},
      {clientError(HttpClientError::statusValidation(401)), NetworkError::Case::unauthorized},
      {clientError(HttpClientError::statusValidation(404)), NetworkError::Case::serverError},
      {clientError(HttpClientError::decodingFailed(nullptr)), NetworkError::Case::decodingFailed},
      {clientError(HttpClientError::emptyBody()), NetworkError::Case::unknown},
      {clientError(HttpClientError::missingContentType("application/json")),
       NetworkError::Case::unknown},
      {clientError(HttpClientError::retryFailed(nullptr, nullptr)), NetworkError::Case::unknown},
      {std::make_exception_ptr(std::runtime_error("other")), NetworkError::Case::unknown},
  };
  for (const auto& c : cases)
    EXPECT_EQ(NetworkManager::mapError(c.failure).kind(), c.expected);
  EXPECT_EQ(NetworkManager::mapError(transport(HttpTransportError::Code::cannotConnectToHost))
                .userMessage(),
            "transport text");
}

TEST(NetworkErrorTest, EndpointUrlsWithAndWithoutTrailingSlash) {
  // A base with or without a trailing slash gives a single slash before the endpoint path.
  for (const char* base :
       {"https://api.example:8443/api/protocol/v0", "https://api.example:8443/api/protocol/v0/"}) {
    EXPECT_EQ(NetworkManager::endpointURL(base, Endpoint::Nonce{}),
              "https://api.example:8443/api/protocol/v0/nonce");
    EXPECT_EQ(NetworkManager::endpointURL(base, Endpoint::Refresh{"t"}),
              "https://api.example:8443/api/protocol/v0/auth/refresh");
    EXPECT_EQ(NetworkManager::endpointURL(base, Endpoint::Validate{}),
              "https://api.example:8443/api/protocol/v0/validate");
  }
  // The scheme is read whatever its case, as the transport reads it.
  EXPECT_EQ(NetworkManager::endpointURL("HTTPS://api.example/api/protocol/v0", Endpoint::Nonce{}),
            "HTTPS://api.example/api/protocol/v0/nonce");
  // A bad origin from the host fails the call instead of stopping the process.
  try {
    NetworkManager::endpointURL("not a url/api/protocol/v0", Endpoint::Nonce{});
    FAIL() << "accepted an invalid URL";
  } catch (const NetworkError& e) {
    EXPECT_EQ(e.kind(), NetworkError::Case::unknown);
    EXPECT_THAT(e.userMessage(), ::testing::HasSubstr("Invalid URL: not a url"));
  }
}

TEST(NetworkErrorTest, CurlDescriptionMasksSecretsAndQuotesForTheShell) {
  platform::HttpRequest r;
  r.method = "POST";
  r.url = "https://api.example/api/protocol/v0/auth/refresh";
  // Key and token headers are masked whatever the case of their names; the "Bearer " prefix is
  // kept and only the token becomes "***".
  r.headers = {{"Accept", "application/json"},
               {"X-API-Key", "k-secret"},
               {"authorization", "Bearer t-secret"}};
  r.body = R"({"refreshToken":"r-secret"})";
  const auto text = curlDescription(r);
  EXPECT_EQ(
      text,
      R"($ curl -v -X POST -H "Accept: application/json" -H "X-API-Key: ***" -H "authorization: Bearer ***" )"
      R"(-d "{\"refreshToken\":\"***\"}" "https://api.example/api/protocol/v0/auth/refresh")");
  // The description must stay on one line so it can be pasted into a shell as a single command.
  EXPECT_EQ(text.find('\n'), std::string::npos);
  // A body that is not JSON must not expose the token either.
  r.body = "refreshToken=r-secret";
  EXPECT_THAT(curlDescription(r), ::testing::Not(::testing::HasSubstr("r-secret")));
}

// Every shell-special character is escaped wherever it falls in a value.
TEST(NetworkErrorTest, CurlDescriptionEscapesSpecialCharactersAtAnyPosition) {
  // Each special character is placed at every position 0 to 19 of 19 'a's and once more at the
  // end; for example at 0 with '$' the value "$aaa…a$" must come out as "\$aaa…a\$".
  for (char special : {'"', '\\', '$', '`'}) {
    for (std::size_t at = 0; at < 20; ++at) {
      std::string value(19, 'a');
      value.insert(at, 1, special);
      value.push_back(special);
      platform::HttpRequest r;
      r.method = "GET";
      r.url = "https://api.example/n";
      r.headers = {{"Accept", value}};
      std::string escaped(19, 'a');
      // The expected text is built the same way, with a backslash before each special character.
      escaped.insert(at, std::string{'\\', special});
      escaped += std::string{'\\', special};
      SCOPED_TRACE(value);
      EXPECT_EQ(curlDescription(r),
                "$ curl -v -X GET -H \"Accept: " + escaped + "\" \"https://api.example/n\"");
    }
  }
}

}  // namespace
}  // namespace zem
