#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Duration.h"

namespace zem::simulator {

// One thing that happened during a run, as a launch records it and the summary reads it. The
// meaning of the generic fields depends on the kind:
//
//   launch               number: launch index; text: "first launch" or "relaunch"
//   launchEnded          number: launch index
//   hostCall             name: the call; text: its arguments, for people
//   hostResult           name: the call; text: its result; ok: the event's expectation held
//                        (true without one); detail: the expectation; ref: the event's path
//   presence, scanning   text: the state's name
//   recordsChanged       number: how many records the listener received
//   notificationShown, notificationDropped, notificationRemoved
//                        name: the notification's identifier; text: title and body
//   world                text: what the scenario changed
//   regionEntered, regionExited, regionInside, regionOutside, monitoringStopped
//                        name: the region's identifier
//   rangingStarted, rangingStopped
//   rangingReport        number: beacons heard; text: their names
//   scanStarted, scanStopped
//   connectStarted, connected, disconnected, connectFailed
//                        name: the device's beacon name; text: the error, if any
//   requestSent          name: endpoint ("nonce", "refresh", "validate"); ref: the beacon a
//                        proof is for; text: the Base58 public key the proof carries
//   requestAnswered      name: endpoint; number: HTTP status (0: no response); text: the
//                        transport error, or the event ids a validation returned; ref: as sent;
//                        detail: the round trip in real microseconds
//   sdkError             text: a line of the SDK's log that tells of a failure; name: "notice"
//                        for a line that tells of something not done rather than failed
//   secretFound          text: which secret, and where
//   finalRecords         number: records stored at the end; text: their event ids
struct TimelineEvent {
  enum class Kind {
    launch,
    launchEnded,
    hostCall,
    hostResult,
    presence,
    scanning,
    recordsChanged,
    notificationShown,
    notificationDropped,
    notificationRemoved,
    world,
    regionEntered,
    regionExited,
    regionInside,
    regionOutside,
    monitoringStopped,
    rangingStarted,
    rangingStopped,
    rangingReport,
    scanStarted,
    scanStopped,
    connectStarted,
    connected,
    disconnected,
    connectFailed,
    requestSent,
    requestAnswered,
    sdkError,
    secretFound,
    finalRecords,
  };

  Micros at{0};
  Kind kind = Kind::world;
  std::string name;
  std::string text;
  std::string detail;
  std::string ref;
  std::int64_t number = 0;
  bool ok = true;

  // Returns one line of compact JSON (no line feed).
  std::string toJsonLine() const;
  // Parses a line written by toJsonLine; nullopt when it is not one.
  static std::optional<TimelineEvent> fromJsonLine(std::string_view line);

  static std::string_view kindName(Kind kind);
  static std::optional<Kind> kindNamed(std::string_view name);
};

}  // namespace zem::simulator
