#pragma once

#include <map>
#include <string>

#include "platform/linux/bluez/BluezObjectTree.h"

namespace zem::platform::bluez {

// Chooses the Bluetooth adapter the services use. An adapter asked for by name ("hci1") or by
// address is used alone, whatever its power. Otherwise the adapter in use stays while it is
// powered (a switch would cut a connection short); when it is not, the first powered adapter in
// numeric order (hci2 before hci10) takes over, and with none powered the one in use, or the
// first, is kept so that its power can be reported.
class AdapterChoice {
 public:
  explicit AdapterChoice(std::string wanted = {}) : wanted_(std::move(wanted)) {}

  // Returns the path of the adapter to use among `adapters`, given the path of the one in use
  // ("" for none); "" when none fits.
  std::string choose(const std::map<std::string, BluezAdapter>& adapters,
                     const std::string& current) const;

  // Whether adapter path `a` comes before `b`: by the number ending the name, then by text.
  static bool numericLess(const std::string& a, const std::string& b);

 private:
  bool isWanted(const BluezAdapter& adapter) const;

  std::string wanted_;
};

}  // namespace zem::platform::bluez
