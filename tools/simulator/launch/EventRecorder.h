#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

#include "Duration.h"
#include "SecretGuard.h"
#include "TimelineEvent.h"
#include "zem/Clock.h"

namespace zem::simulator {

// Writes one launch's timeline events to the run's event file, stamped with the scenario time
// (the launch's start plus the virtual time since). Every text passes the secret guard first:
// no credential reaches the file. Used on the SDK's main thread only.
class EventRecorder {
 public:
  // Appends to `file`. REQUIRES: `clock` and `guard` outlive the recorder.
  EventRecorder(const std::filesystem::path& file, const Clock& clock, Micros launchStart,
                SecretGuard& guard);
  ~EventRecorder();
  EventRecorder(const EventRecorder&) = delete;
  EventRecorder& operator=(const EventRecorder&) = delete;

  bool isOpen() const { return file_ != nullptr; }
  // The scenario time now.
  Micros now() const;

  void record(TimelineEvent event);
  void record(TimelineEvent::Kind kind, std::string name = {}, std::string text = {},
              std::int64_t number = 0);
  // Writes what is buffered to the file.
  void flush();

  SecretGuard& guard() { return guard_; }

 private:
  std::FILE* file_;
  const Clock& clock_;
  Micros launchStart_;
  Clock::SteadyPoint steadyStart_;
  SecretGuard& guard_;
};

}  // namespace zem::simulator
