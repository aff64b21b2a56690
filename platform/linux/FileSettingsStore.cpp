#include "platform/linux/FileSettingsStore.h"

#include <algorithm>
#include <boost/json.hpp>
#include <cmath>

#include "platform/linux/FileLock.h"
#include "runtime/PreciseJsonParser.h"

namespace zem::platform {
namespace {
namespace json = boost::json;
using Micros = std::chrono::microseconds;

std::optional<SettingValue> decodeEntry(const json::value& v) {
  const json::object* o = v.if_object();
  if (!o || o->size() != 1) return std::nullopt;
  const auto& [type, value] = *o->begin();
  if (type == "text" && value.is_string()) return SettingValue(std::string(value.get_string()));
  if (type == "bool" && value.is_bool()) return SettingValue(value.get_bool());
  if (type == "int" && value.is_int64()) return SettingValue(value.get_int64());
  if (type == "double" && value.is_number() && std::isfinite(value.to_number<double>()))
    return SettingValue(value.to_number<double>());
  if (type == "date" && value.is_int64()) {
    // A count of microseconds beyond what the clock's own unit can hold is no date.
    constexpr std::int64_t limit =
        std::chrono::duration_cast<Micros>(std::chrono::system_clock::duration::max()).count();
    const std::int64_t micros = value.get_int64();
    if (micros > limit || micros < -limit) return std::nullopt;
    return SettingValue(std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(Micros(micros))));
  }
  return std::nullopt;
}

json::value encodeEntry(const SettingValue& value) {
  struct Visitor {
    json::object operator()(const std::string& s) const { return {{"text", s}}; }
    json::object operator()(bool b) const { return {{"bool", b}}; }
    json::object operator()(std::int64_t i) const { return {{"int", i}}; }
    json::object operator()(double d) const { return {{"double", d}}; }
    json::object operator()(std::chrono::system_clock::time_point t) const {
      return {{"date", std::chrono::duration_cast<Micros>(t.time_since_epoch()).count()}};
    }
  };
  return std::visit(Visitor{}, value);
}

// Whether `v` holds a number JSON cannot write: the infinity the parser makes of a number beyond
// the double range, which Boost.JSON would write back as the invalid word "Infinity".
bool holdsNonFinite(const json::value& v) {
  if (v.is_double()) return !std::isfinite(v.get_double());
  if (const json::object* o = v.if_object()) {
    return std::any_of(o->begin(), o->end(),
                       [](const json::key_value_pair& e) { return holdsNonFinite(e.value()); });
  }
  if (const json::array* a = v.if_array()) return std::any_of(a->begin(), a->end(), holdsNonFinite);
  return false;
}

// Returns the entries of the settings file `text`; empty for a file of the wrong shape. An entry
// that could not be written back is left out, so that one bad entry never costs the others.
json::object entriesOf(const std::string& text) {
  json::error_code ec;
  json::value root = parsePrecisely(text, ec);
  json::object* top = ec ? nullptr : root.if_object();
  json::value* values = top ? top->if_contains("values") : nullptr;
  json::object* entries = values ? values->if_object() : nullptr;
  if (!entries) return json::object();
  json::object kept;
  for (auto& entry : *entries) {
    if (!holdsNonFinite(entry.value())) kept.emplace(entry.key(), std::move(entry.value()));
  }
  return kept;
}

std::filesystem::path lockPathOf(const std::filesystem::path& path) {
  std::filesystem::path lock = path;
  lock += ".lock";
  return lock;
}
}  // namespace

FileSettingsStore::FileSettingsStore(Files& files, std::filesystem::path path)
    : files_(files), path_(std::move(path)) {
  removeLeftoverTemporaries();
}

void FileSettingsStore::removeLeftoverTemporaries() {
  const std::optional<std::vector<std::string>> names = files_.listDirectory(path_.parent_path());
  if (!names) return;
  const std::string prefix = path_.filename().string() + ".tmp.";
  auto isTemporary = [&](const std::string& name) { return name.rfind(prefix, 0) == 0; };
  if (std::none_of(names->begin(), names->end(), isTemporary)) return;
  // Every write makes its temporary while it holds the lock: one found under the lock belongs to
  // a write that was killed before its rename.
  const FileLock lock(lockPathOf(path_));
  if (!lock.held()) return;
  for (const std::string& name : *names) {
    if (isTemporary(name)) files_.remove(path_.parent_path() / name);
  }
}

std::optional<SettingValue> FileSettingsStore::object(std::string_view key) {
  // No lock: the file is only ever replaced whole, so a read sees one version or the other.
  const std::optional<std::string> text = files_.readFile(path_);
  if (!text) return std::nullopt;
  const json::object entries = entriesOf(*text);
  const json::value* entry = entries.if_contains(key);
  return entry ? decodeEntry(*entry) : std::nullopt;
}

void FileSettingsStore::set(std::string_view key, SettingValue value) {
  update(key, value);
}

void FileSettingsStore::remove(std::string_view key) {
  update(key, std::nullopt);
}

void FileSettingsStore::update(std::string_view key, const std::optional<SettingValue>& value) {
  files_.createDirectories(path_.parent_path());
  const FileLock lock(lockPathOf(path_));
  // Without the lock, or with a file that exists but cannot be read, the write would undo what
  // others wrote: it is dropped instead, like any failed write.
  if (!lock.held()) return;
  const std::optional<std::string> text = files_.readFile(path_);
  if (!text && files_.exists(path_)) return;
  json::object entries = text ? entriesOf(*text) : json::object();
  if (value) {
    json::value entry = encodeEntry(*value);
    // A number JSON cannot hold is not stored, like any failed write.
    if (holdsNonFinite(entry)) return;
    entries[key] = std::move(entry);
  } else if (!entries.erase(key)) {
    return;
  }
  const json::object root{{"version", 1}, {"values", std::move(entries)}};
  files_.writeFileAtomically(path_, json::serialize(root), std::filesystem::perms(0600));
}

}  // namespace zem::platform
