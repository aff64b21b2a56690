#pragma once

#include <map>
#include <mutex>

#include "zem/platform/SettingsStore.h"

namespace zem::platform::sim {

// Settings held in memory for one simulated device; a simulated restart keeps the same object.
class MemorySettingsStore final : public SettingsStore {
 public:
  std::optional<SettingValue> object(std::string_view key) override {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
  }
  void set(std::string_view key, SettingValue value) override {
    std::lock_guard lock(mutex_);
    values_.insert_or_assign(std::string(key), std::move(value));
  }
  void remove(std::string_view key) override {
    std::lock_guard lock(mutex_);
    if (auto it = values_.find(key); it != values_.end()) values_.erase(it);
  }

 private:
  std::mutex mutex_;
  std::map<std::string, SettingValue, std::less<>> values_;
};

}  // namespace zem::platform::sim
