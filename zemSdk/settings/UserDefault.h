#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <type_traits>

#include "zem/platform/SettingsStore.h"

namespace zem {

// A typed accessor of one settings key with a default. Nothing is cached: every read asks the
// store, every write goes straight into it. A missing key, or a value of another type stored by
// someone else, reads as the default.
//
// T is std::string, bool or std::optional<date>; safe from any thread, as the store is.
template <typename Key, typename T>
class UserDefault {
 public:
  UserDefault(Key key, T defaultValue, platform::SettingsStore& defaults)
      : key(key), defaultValue(std::move(defaultValue)), defaults(defaults) {}

  T value() const {
    auto stored = defaults.object(rawValue(key));
    if (!stored) return defaultValue;
    if constexpr (std::is_same_v<T, std::optional<std::chrono::system_clock::time_point>>) {
      if (auto* date = std::get_if<std::chrono::system_clock::time_point>(&*stored)) return *date;
    } else {
      if (auto* v = std::get_if<T>(&*stored)) return *v;
    }
    return defaultValue;
  }

  void setValue(T newValue) const {
    if constexpr (std::is_same_v<T, std::optional<std::chrono::system_clock::time_point>>) {
      if (!newValue) {
        defaults.remove(rawValue(key));
        return;
      }
      defaults.set(rawValue(key), *newValue);
    } else {
      defaults.set(rawValue(key), std::move(newValue));
    }
  }

  const Key key;
  const T defaultValue;
  platform::SettingsStore& defaults;
};

}  // namespace zem
