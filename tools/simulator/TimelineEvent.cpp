/*
 * Converts timeline events to and from one-line JSON records. kindName and kindNamed map a kind to
 * a short string by its position in one table. toJsonLine always writes the time and kind, and
 * writes the other fields only when they differ from their defaults. fromJsonLine reverses this
 * and rejects any line whose keys carry the wrong JSON type.
 */
#include "TimelineEvent.h"

#include <array>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

namespace zem::simulator {
namespace {

// The name at position i is the one written for the kind whose integer value is i; kindName and
// kindNamed both depend on that positional match.
constexpr std::array<std::string_view, 33> kKindNames = {
    "launch",
    "launchEnded",
    "hostCall",
    "hostResult",
    "presence",
    "scanning",
    "recordsChanged",
    "notificationShown",
    "notificationDropped",
    "notificationRemoved",
    "world",
    "regionEntered",
    "regionExited",
    "regionInside",
    "regionOutside",
    "monitoringStopped",
    "rangingStarted",
    "rangingStopped",
    "rangingReport",
    "scanStarted",
    "scanStopped",
    "connectStarted",
    "connected",
    "disconnected",
    "connectFailed",
    "requestSent",
    "requestAnswered",
    "listenerRegion",
    "beaconsRanged",
    "proofOutcome",
    "sdkError",
    "secretFound",
    "finalRecords",
};
static_assert(kKindNames.size() == static_cast<std::size_t>(TimelineEvent::Kind::finalRecords) + 1);

}  // namespace

std::string_view TimelineEvent::kindName(Kind kind) {
  return kKindNames[static_cast<std::size_t>(kind)];
}

// Linear search over the table; an unknown name gives nullopt, which in turn makes fromJsonLine
// reject the whole line.
std::optional<TimelineEvent::Kind> TimelineEvent::kindNamed(std::string_view name) {
  for (std::size_t i = 0; i < kKindNames.size(); ++i) {
    if (kKindNames[i] == name) return static_cast<Kind>(i);
  }
  return std::nullopt;
}

std::string TimelineEvent::toJsonLine() const {
  boost::json::object o;
  o["t"] = at.count();
  o["k"] = kindName(kind);
  if (!name.empty()) o["name"] = name;
  if (!text.empty()) o["text"] = text;
  if (!detail.empty()) o["detail"] = detail;
  if (!ref.empty()) o["ref"] = ref;
  // Default values are left out to keep lines short; fromJsonLine restores them because an absent
  // key leaves the field at 0, true or empty.
  if (number != 0) o["n"] = number;
  if (!ok) o["ok"] = false;
  return boost::json::serialize(o);
}

std::optional<TimelineEvent> TimelineEvent::fromJsonLine(std::string_view line) {
  boost::system::error_code ec;
  const boost::json::value v = boost::json::parse(line, ec);
  const auto* o = v.if_object();
  // A parse error or a top level that is not an object, such as a bare number, gives nullopt.
  if (ec || !o) return std::nullopt;
  const auto* t = o->if_contains("t");
  const auto* k = o->if_contains("k");
  if (!t || !t->is_int64() || !k || !k->is_string()) return std::nullopt;
  auto kind = kindNamed(k->get_string());
  if (!kind) return std::nullopt;

  TimelineEvent e;
  e.at = Micros(t->get_int64());
  e.kind = *kind;
  // Copies the string when the key is present; returns false only when the key exists with a
  // non-string value, so a missing key is accepted and leaves the field empty.
  auto text = [&](const char* key, std::string& field) {
    const auto* f = o->if_contains(key);
    if (f && f->is_string()) field = std::string(f->get_string());
    return !f || f->is_string();
  };
  if (!text("name", e.name) || !text("text", e.text) || !text("detail", e.detail) ||
      !text("ref", e.ref))
    return std::nullopt;
  if (const auto* n = o->if_contains("n")) {
    if (!n->is_int64()) return std::nullopt;
    e.number = n->get_int64();
  }
  if (const auto* ok = o->if_contains("ok")) {
    if (!ok->is_bool()) return std::nullopt;
    e.ok = ok->get_bool();
  }
  return e;
}

}  // namespace zem::simulator
