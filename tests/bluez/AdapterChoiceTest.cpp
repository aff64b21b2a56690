/*
 * Checks AdapterChoice::choose against a table of cases, each a set of adapters with their power
 * state, the adapter in use and an optional wanted name or address. Every name is turned into a
 * BlueZ object path before the call and before the comparison, and an empty expected value means
 * no adapter is chosen.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/linux/bluez/AdapterChoice.h"

namespace zem::platform::bluez {
namespace {

// Builds the adapter map keyed by object path. Every adapter is given its address from the last
// character of its name: "hci1" gets "00:00:00:00:00:01", "hci2" gets "00:00:00:00:00:02".
std::map<std::string, BluezAdapter> adapters(
    const std::vector<std::pair<std::string, bool>>& list) {
  std::map<std::string, BluezAdapter> out;
  for (const auto& [name, powered] : list) {
    const std::string path = "/org/bluez/" + name;
    out[path] = BluezAdapter{path, "00:00:00:00:00:0" + name.substr(name.size() - 1), powered};
  }
  return out;
}

TEST(AdapterChoiceTest, TheFirstPoweredAdapterInNumericOrderUnlessTheOneInUseIsOnOrOneIsNamed) {
  struct Case {
    const char* story;
    std::string wanted;
    std::vector<std::pair<std::string, bool>> present;
    std::string current;
    std::string expected;
  };
  const Case cases[] = {
      {"no adapter", "", {}, "", ""},
      {"the only one", "", {{"hci0", true}}, "", "hci0"},
      {"the built-in one off, a dongle on", "", {{"hci0", false}, {"hci1", true}}, "", "hci1"},
      {"numbers, not text", "", {{"hci10", true}, {"hci2", true}}, "", "hci2"},
      {"the one in use stays while on", "", {{"hci0", true}, {"hci1", true}}, "hci1", "hci1"},
      {"the one in use is switched off", "", {{"hci0", true}, {"hci1", false}}, "hci1", "hci0"},
      {"the one in use is gone", "", {{"hci0", true}}, "hci1", "hci0"},
      {"all off: the one in use", "", {{"hci0", false}, {"hci1", false}}, "hci1", "hci1"},
      {"all off: the first", "", {{"hci10", false}, {"hci2", false}}, "", "hci2"},
      {"named, even when off", "hci1", {{"hci0", true}, {"hci1", false}}, "hci0", "hci1"},
      {"named by its address", "00:00:00:00:00:01", {{"hci0", true}, {"hci1", true}}, "", "hci1"},
      {"named, and absent", "hci3", {{"hci0", true}}, "hci0", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.story);
    // An empty name stays empty and is not made into a path, so "" stands for no current adapter
    // or no expected choice.
    const auto current = c.current.empty() ? "" : "/org/bluez/" + c.current;
    const auto expected = c.expected.empty() ? "" : "/org/bluez/" + c.expected;
    EXPECT_EQ(AdapterChoice(c.wanted).choose(adapters(c.present), current), expected);
  }
}

}  // namespace
}  // namespace zem::platform::bluez
