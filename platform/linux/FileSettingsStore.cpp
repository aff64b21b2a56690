#include "platform/linux/FileSettingsStore.h"

#include <boost/json.hpp>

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
  if (type == "double" && value.is_number()) return SettingValue(value.to_number<double>());
  if (type == "date" && value.is_int64()) {
    return SettingValue(std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            Micros(value.get_int64()))));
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
}  // namespace

FileSettingsStore::FileSettingsStore(Files& files, std::filesystem::path path)
    : files_(files), path_(std::move(path)) {
  auto text = files_.readFile(path_);
  if (!text) return;
  json::error_code ec;
  json::value root = json::parse(*text, ec);
  const json::object* top = ec ? nullptr : root.if_object();
  const json::value* values = top ? top->if_contains("values") : nullptr;
  if (!values || !values->is_object()) return;
  for (const auto& [key, entry] : values->get_object()) {
    if (auto v = decodeEntry(entry)) values_.emplace(std::string(key), std::move(*v));
  }
}

std::optional<SettingValue> FileSettingsStore::object(std::string_view key) {
  std::lock_guard lock(mutex_);
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

void FileSettingsStore::set(std::string_view key, SettingValue value) {
  std::lock_guard lock(mutex_);
  values_.insert_or_assign(std::string(key), std::move(value));
  persistLocked();
}

void FileSettingsStore::remove(std::string_view key) {
  std::lock_guard lock(mutex_);
  auto it = values_.find(key);
  if (it == values_.end()) return;
  values_.erase(it);
  persistLocked();
}

void FileSettingsStore::persistLocked() {
  json::object values;
  for (const auto& [key, value] : values_)
    values[key] = encodeEntry(value);
  json::object root{{"version", 1}, {"values", std::move(values)}};
  files_.createDirectories(path_.parent_path());
  // A failed write leaves the previous file; the values stay in memory for this process.
  files_.writeFileAtomically(path_, json::serialize(root), std::filesystem::perms(0600));
}

}  // namespace zem::platform
