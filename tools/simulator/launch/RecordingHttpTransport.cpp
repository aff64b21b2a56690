/*
 * Wraps the HTTP transport. Each request records a sent event naming its endpoint and, for proofs,
 * the beacon. The secret guard learns every credential seen going out and, on successful
 * refreshes, coming back. The completion is wrapped to record the answer, with its real elapsed
 * time, its status or failure text and the validated ids, before the SDK's completion runs.
 */
#include "launch/RecordingHttpTransport.h"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <chrono>

namespace zem::simulator {
namespace {
using Kind = TimelineEvent::Kind;

bool endsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// The texts of `key` in a JSON object, or of every object of a JSON array.
std::vector<std::string> fieldTexts(const std::string& body, std::string_view key) {
  boost::system::error_code ec;
  // A body that does not parse yields no texts.
  const auto v = boost::json::parse(body, ec);
  std::vector<std::string> out;
  if (ec) return out;
  auto take = [&](const boost::json::value& item) {
    const auto* o = item.if_object();
    const auto* f = o ? o->if_contains(key) : nullptr;
    if (f && f->is_string()) out.emplace_back(f->get_string());
  };
  if (const auto* a = v.if_array()) {
    for (const auto& item : *a)
      take(item);
  } else {
    take(v);
  }
  return out;
}
}  // namespace

RecordingHttpTransport::RecordingHttpTransport(std::shared_ptr<platform::HttpTransport> target,
                                               EventRecorder& recorder, const BeaconNames& names)
    : target_(std::move(target)), recorder_(recorder), names_(names) {}

std::string RecordingHttpTransport::endpointOf(std::string_view url) {
  // The query and trailing slashes are stripped, so "/v1/auth/refresh/?a=1" gives "refresh".
  if (const auto query = url.find('?'); query != std::string_view::npos) url = url.substr(0, query);
  while (!url.empty() && url.back() == '/')
    url.remove_suffix(1);
  if (endsWith(url, "/nonce")) return "nonce";
  if (endsWith(url, "/auth/refresh")) return "refresh";
  if (endsWith(url, "/validate")) return "validate";
  return "other";
}

void RecordingHttpTransport::describeProof(const std::string& body, TimelineEvent& event) const {
  boost::system::error_code ec;
  const auto v = boost::json::parse(body, ec);
  const auto* a = v.if_array();
  // Only the first proof of a validate array is described.
  if (ec || !a || a->empty() || !(*a)[0].is_object()) return;
  const auto& proof = (*a)[0].get_object();
  if (const auto* key = proof.if_contains("publicKey"); key && key->is_string())
    event.text = std::string(key->get_string());
  const auto* uuid = proof.if_contains("uuid");
  const auto* major = proof.if_contains("major");
  const auto* minor = proof.if_contains("minor");
  // Major and minor must be JSON integers; if any of the three is missing or of another type, ref
  // stays unset but the public key is kept.
  if (!uuid || !uuid->is_string() || !major || !major->is_int64() || !minor || !minor->is_int64())
    return;
  auto parsed = platform::Uuid::parse(uuid->get_string());
  event.ref = parsed ? names_.beacon(*parsed, major->get_int64(), minor->get_int64())
                     : std::string(uuid->get_string());
}

platform::HttpTransport::RequestId RecordingHttpTransport::send(
    const platform::HttpRequest& request, Completion done) {
  auto& guard = recorder_.guard();
  if (const auto* key = request.header("x-api-key")) guard.add("API key", *key);
  // rfind at position 0 tests the prefix; substr(7) drops the seven characters of "Bearer ".
  if (const auto* auth = request.header("Authorization"); auth && auth->rfind("Bearer ", 0) == 0)
    guard.add("access token", auth->substr(7));
  const std::string endpoint = endpointOf(request.url);
  if (endpoint == "refresh") {
    for (auto& token : fieldTexts(request.body, "refreshToken"))
      guard.add("refresh token", std::move(token));
  }

  TimelineEvent sent;
  sent.kind = Kind::requestSent;
  sent.name = endpoint;
  if (endpoint == "validate") describeProof(request.body, sent);
  // Recorded before sending, so the sent event always comes before its answer.
  recorder_.record(sent);

  // Real time: on virtual time a request to a real server takes none.
  const auto sentAt = std::chrono::steady_clock::now();
  // Captures the endpoint and ref by value, because the request and the sent event are gone when
  // the answer comes; the transport itself must outlive the request.
  Completion recorded = [this, endpoint, ref = sent.ref, sentAt, done = std::move(done)](
                            std::exception_ptr error, platform::HttpResponse response) {
    TimelineEvent answered;
    // The detail holds the elapsed real time in microseconds.
    answered.detail = std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(
                                         std::chrono::steady_clock::now() - sentAt)
                                         .count());
    answered.kind = Kind::requestAnswered;
    answered.name = endpoint;
    answered.ref = ref;
    if (error) {
      try {
        std::rethrow_exception(error);
      } catch (const std::exception& e) {
        answered.text = e.what();
      } catch (...) {
        answered.text = "unknown failure";
      }
    } else {
      answered.number = response.status;
      // Only 2xx answers yield tokens or ids.
      const bool ok = response.status >= 200 && response.status <= 299;
      if (ok && endpoint == "refresh") {
        for (auto& token : fieldTexts(response.body, "idToken"))
          recorder_.guard().add("access token", std::move(token));
      }
      if (ok && endpoint == "validate") {
        for (const auto& id : fieldTexts(response.body, "id"))
          answered.text += (answered.text.empty() ? "" : ",") + id;
      }
    }
    recorder_.record(std::move(answered));
    // The SDK's completion runs after the answer is recorded and gets the same error and response.
    done(error, std::move(response));
  };
  return target_->send(request, std::move(recorded));
}

void RecordingHttpTransport::cancel(RequestId id) {
  target_->cancel(id);
}

bool RecordingHttpTransport::setExtraTrustedCaFile(const std::string& path) {
  return target_->setExtraTrustedCaFile(path);
}

}  // namespace zem::simulator
