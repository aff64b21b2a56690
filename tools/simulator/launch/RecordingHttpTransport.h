#pragma once

#include <memory>

#include "launch/BeaconNames.h"
#include "launch/EventRecorder.h"
#include "zem/platform/HttpTransport.h"

namespace zem::simulator {

// The real HTTPS transport, recording each request to the backend and its answer for the timeline,
// and handing the credentials it carries (API key, bearer token, refresh token, a refreshed
// access token) to the secret guard, in memory only. Completions run where the wrapped
// transport runs them (the SDK's main thread), which is also where the recorder is used.
class RecordingHttpTransport final : public platform::HttpTransport {
 public:
  RecordingHttpTransport(std::shared_ptr<platform::HttpTransport> target, EventRecorder& recorder,
                         const BeaconNames& names);

  RequestId send(const platform::HttpRequest& request, Completion done) override;
  void cancel(RequestId id) override;
  bool setExtraTrustedCaFile(const std::string& path) override;

  // The endpoint a URL names: "nonce", "refresh", "validate", or "other".
  static std::string endpointOf(std::string_view url);

 private:
  // Names the beacon of the proof in a "validate" body in `event.ref`, and puts the public key
  // it carries in `event.text`.
  void describeProof(const std::string& validateBody, TimelineEvent& event) const;

  std::shared_ptr<platform::HttpTransport> target_;
  EventRecorder& recorder_;
  const BeaconNames& names_;
};

}  // namespace zem::simulator
