/*
 * choose works on the adapter map keyed by object path. numericLess orders those paths by the
 * digits ending their last segment, so the search for a powered adapter visits hci2 before hci10.
 */
#include "platform/linux/bluez/AdapterChoice.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <vector>

#include "runtime/AsciiCase.h"

namespace zem::platform::bluez {
namespace {

// Example: "/org/bluez/hci0" gives "hci0"; a path with no slash comes back whole, since npos plus
// one wraps to zero.
std::string nameOf(const std::string& path) {
  return path.substr(path.rfind('/') + 1);
}

// Returns the number that ends `name` ("hci10" → 10), or nullopt when it ends in none.
std::optional<unsigned long> trailingNumber(const std::string& name) {
  auto digits = name.size();
  while (digits > 0 && std::isdigit(static_cast<unsigned char>(name[digits - 1])))
    --digits;
  // No digits, or more than nine, gives nullopt; nine digits at most keep stoul within an unsigned
  // long even when it has 32 bits.
  if (digits == name.size() || name.size() - digits > 9) return std::nullopt;
  return std::stoul(name.substr(digits));
}

}  // namespace

bool AdapterChoice::numericLess(const std::string& a, const std::string& b) {
  const auto na = trailingNumber(nameOf(a)), nb = trailingNumber(nameOf(b));
  if (na && nb && *na != *nb) return *na < *nb;
  // A name with a number sorts before one without: "hci3" before "adapter".
  if (na.has_value() != nb.has_value()) return na.has_value();
  // Equal numbers, as in "hci1" and "usb1", fall back to the full path text.
  return a < b;
}

bool AdapterChoice::isWanted(const BluezAdapter& adapter) const {
  return nameOf(adapter.path) == wanted_ || adapter.path == wanted_ ||
         runtime::equalsIgnoringAsciiCase(adapter.address, wanted_);
}

std::string AdapterChoice::choose(const std::map<std::string, BluezAdapter>& adapters,
                                  const std::string& current) const {
  if (!wanted_.empty()) {
    for (const auto& [path, adapter] : adapters) {
      if (isWanted(adapter)) return path;
    }
    // A wanted adapter that is absent gives "" instead of falling back to another.
    return {};
  }
  auto inUse = adapters.find(current);
  if (inUse != adapters.end() && inUse->second.powered) return current;
  std::vector<std::string> paths;
  for (const auto& [path, adapter] : adapters)
    paths.push_back(path);
  std::sort(paths.begin(), paths.end(), numericLess);
  for (const auto& path : paths) {
    if (adapters.at(path).powered) return path;
  }
  // With none powered, the one in use is kept, else the numerically first, so that its power can
  // still be reported.
  if (inUse != adapters.end()) return current;
  return paths.empty() ? std::string() : paths.front();
}

}  // namespace zem::platform::bluez
