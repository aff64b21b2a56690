#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <string>

#include "NetworkFixture.h"
#include "runtime/AsciiCase.h"
#include "zemSdk/network/dto/WireCodec.h"

namespace zem::test {
namespace {

// The emulator refuses the validate bodies a real backend refuses, so that a client sending one
// cannot pass an integration test.
class EmulatorValidationTest : public NetworkTest {
 protected:
  // Posts `body` to "validate" with valid credentials and returns the reply.
  platform::HttpResponse postValidate(const std::string& body) {
    platform::HttpRequest request;
    request.method = "POST";
    request.url = emulator.baseUrl() + "/validate";
    request.setHeader("Content-Type", "application/json");
    request.setHeader("x-api-key", kApiKey);
    request.setHeader("Authorization", "Bearer " + emulator.issueAccessToken());
    request.body = body;
    std::optional<platform::HttpResponse> reply;
    std::exception_ptr error;
    transport->send(request, [&](std::exception_ptr e, platform::HttpResponse r) {
      error = e;
      reply = std::move(r);
    });
    EXPECT_TRUE(spinUntil([&] { return reply.has_value(); }));
    EXPECT_FALSE(error) << describe(error);
    return reply.value_or(platform::HttpResponse{});
  }

  std::string signedProofJson() {
    auto n = nonce();
    EXPECT_TRUE(n.value);
    return boost::json::serialize(wire::encode(proofFor(n.value.value_or(""))));
  }
};

TEST_F(EmulatorValidationTest, RefusesWhatARealBackendRefusesWithAJsonError) {
  const std::string proof = signedProofJson();
  auto lowerCaseUuid = boost::json::parse(proof).as_object();
  lowerCaseUuid["uuid"] = runtime::asciiLowered(lowerCaseUuid["uuid"].as_string());
  struct Case {
    const char* name;
    std::string body;
  };
  const Case cases[] = {
      {"two proofs", "[" + proof + "," + proof + "]"},
      {"no proof", "[]"},
      {"a proof that is not in a list", proof},
      {"a lower-case proximity UUID", "[" + boost::json::serialize(lowerCaseUuid) + "]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = postValidate(c.body);
    EXPECT_EQ(reply.status, 400);
    ASSERT_NE(reply.header("content-type"), nullptr);
    EXPECT_NE(reply.header("content-type")->find("application/json"), std::string::npos);
    EXPECT_TRUE(boost::json::parse(reply.body).is_object()) << reply.body;
  }
  // The same proof, alone and as sent, is accepted: what was refused was the shape.
  EXPECT_EQ(postValidate("[" + proof + "]").status, 200);
}

}  // namespace
}  // namespace zem::test
