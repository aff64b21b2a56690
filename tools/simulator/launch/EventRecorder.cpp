/*
 * Appends timeline events to the event file as JSON lines. Each event is stamped with the launch
 * start plus the steady time elapsed since construction. Its name, text and detail pass through
 * the secret guard first.
 */
#include "launch/EventRecorder.h"

namespace zem::simulator {

// A failed open leaves file_ null; every later record and flush then does nothing, and isOpen
// reports it.
EventRecorder::EventRecorder(const std::filesystem::path& file, const Clock& clock,
                             Micros launchStart, SecretGuard& guard)
    : file_(std::fopen(file.c_str(), "a")),
      clock_(clock),
      launchStart_(launchStart),
      steadyStart_(clock.steadyNow()),
      guard_(guard) {}

EventRecorder::~EventRecorder() {
  if (file_) std::fclose(file_);
}

Micros EventRecorder::now() const {
  // E.g. a launch starting at 10 s with 250 ms of steady time since construction gives 10.25 s.
  return launchStart_ + std::chrono::duration_cast<Micros>(clock_.steadyNow() - steadyStart_);
}

void EventRecorder::record(TimelineEvent event) {
  if (!file_) return;
  event.at = now();
  event.name = guard_.redact(std::move(event.name));
  event.text = guard_.redact(std::move(event.text));
  event.detail = guard_.redact(std::move(event.detail));
  // The line feed is added here because toJsonLine writes none, which keeps exactly one event per
  // line.
  const std::string line = event.toJsonLine() + "\n";
  std::fwrite(line.data(), 1, line.size(), file_);
}

void EventRecorder::record(TimelineEvent::Kind kind, std::string name, std::string text,
                           std::int64_t number) {
  TimelineEvent e;
  e.kind = kind;
  e.name = std::move(name);
  e.text = std::move(text);
  e.number = number;
  record(std::move(e));
}

void EventRecorder::flush() {
  if (file_) std::fflush(file_);
}

}  // namespace zem::simulator
