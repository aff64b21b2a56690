#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "zem/Export.h"

namespace zem::platform {

// A value in the settings store. Text, Boolean and date are what the SDK writes; numbers can be
// there because someone else wrote them.
using SettingValue =
    std::variant<std::string, bool, std::chrono::system_clock::time_point, std::int64_t, double>;

// The application's persistent key-value settings, typed. Every write is stored at once and seen
// by every later read, also after a restart of the process.
//
// Implementations are safe for concurrent use from any thread; each call is one store operation.
class ZEM_EXPORT SettingsStore {
 public:
  SettingsStore() = default;
  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;
  virtual ~SettingsStore() = default;

  // Returns the value stored under `key`, or nullopt.
  virtual std::optional<SettingValue> object(std::string_view key) = 0;
  // Stores `value` under `key`, replacing what was there.
  virtual void set(std::string_view key, SettingValue value) = 0;
  virtual void remove(std::string_view key) = 0;
};

}  // namespace zem::platform
