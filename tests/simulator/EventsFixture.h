#pragma once

#include <string>
#include <vector>

#include "TimelineEvent.h"

namespace zem::simulator::test {

// Builds a timeline event by event, in milliseconds since the start, as a launch records it.
class Events {
 public:
  using Kind = TimelineEvent::Kind;

  Events& at(long ms) {
    now_ = std::chrono::milliseconds(ms);
    return *this;
  }
  Events& add(Kind kind, std::string name = {}, std::string text = {}, std::int64_t number = 0,
              std::string ref = {}) {
    TimelineEvent e;
    e.at = now_;
    e.kind = kind;
    e.name = std::move(name);
    e.text = std::move(text);
    e.number = number;
    e.ref = std::move(ref);
    events_.push_back(std::move(e));
    return *this;
  }
  // A whole exchange for `beacon` with `device`, from `start` on, whose proof carries `key` and
  // gets `status` from the backend.
  Events& exchange(long start, const std::string& beacon, const std::string& device,
                   int status = 200, const std::string& key = {}) {
    at(start).add(Kind::scanStarted);
    at(start + 100).add(Kind::scanStopped);
    at(start + 150).add(Kind::requestSent, "nonce");
    at(start + 160).add(Kind::requestAnswered, "nonce", {}, 200);
    at(start + 160).add(Kind::connectStarted, device);
    at(start + 190).add(Kind::connected, device);
    at(start + 300).add(Kind::disconnected, device);
    at(start + 310).add(Kind::requestSent, "validate", key, 0, beacon);
    return at(start + 400)
        .add(Kind::requestAnswered, "validate", status == 200 ? "evt-1" : "", status, beacon);
  }

  const std::vector<TimelineEvent>& events() const { return events_; }

 private:
  Micros now_{0};
  std::vector<TimelineEvent> events_;
};

}  // namespace zem::simulator::test
