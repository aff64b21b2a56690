#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/linux/bluez/BluezObjectTree.h"
#include "platform/linux/bluez/DbusConnection.h"

namespace zem::platform::bluez {

class BluezDiscovery;

// BlueZ as this process sees it over one D-Bus connection: its object tree, kept current from
// the object manager's and the properties' signals, and told to listeners as it changes. BlueZ
// keeps devices it saw long ago, so only a change of a device's RSSI or manufacturer data (or a
// device that appears with an RSSI) counts as a sighting of it. When BlueZ leaves the bus, or the
// bus breaks, the tree empties; when BlueZ comes back it is loaded again.
//
// Runs on the connection's executor only, like its listeners' calls; construction excepted.
class BluezRadio {
 public:
  // Receives the radio's changes. Empty defaults; called on the executor, never from inside a
  // call of the listener's own.
  class Listener {
   public:
    virtual ~Listener() = default;
    // The adapter appeared, vanished, or its power changed.
    virtual void adapterChanged() {}
    // A device was heard advertising.
    virtual void deviceSighted(const BluezDevice& device) { (void)device; }
    // Properties of a device changed (or the device appeared): `names` says which.
    virtual void deviceChanged(const BluezDevice& device, const std::set<std::string>& names) {
      (void)device, (void)names;
    }
    virtual void deviceRemoved(const std::string& path) { (void)path; }
    // A GATT service or characteristic of the device appeared or vanished.
    virtual void gattChanged(const std::string& devicePath) { (void)devicePath; }
    virtual void characteristicValueChanged(const std::string& path, const Bytes& value) {
      (void)path, (void)value;
    }
  };

  // Subscribes to BlueZ's signals on `connection` and loads BlueZ's objects, waiting for the
  // answer. Throws sdbus::Error when the bus has no BlueZ or refuses to let this user talk to it.
  explicit BluezRadio(std::unique_ptr<DbusConnection> connection);
  ~BluezRadio();
  BluezRadio(const BluezRadio&) = delete;
  BluezRadio& operator=(const BluezRadio&) = delete;

  // Starts handling the bus on `executor`. REQUIRES: called once, before any other use.
  void start(boost::asio::any_io_executor executor);

  const BluezObjectTree& objects() const { return tree_; }
  // The adapter in use, or null when there is none.
  const BluezAdapter* adapter() const { return tree_.adapter(); }
  BluezDiscovery& discovery() { return *discovery_; }
  // Returns the identifier central managers give `device`; nullopt when it is not a device of the
  // adapter in use (the central managers do not report those).
  std::optional<Uuid> peripheralIdentifierOf(const BluezDevice& device) const;

  // Calls a method of a BlueZ object; `done` runs on the executor with the reply or the error.
  void call(const std::string& path, const std::string& interface, const std::string& method,
            const DbusConnection::Arguments& arguments, DbusConnection::ReplyHandler done);

  void addListener(Listener* listener);
  void removeListener(Listener* listener);

 private:
  void load(const std::map<sdbus::ObjectPath, BluezObjectTree::Interfaces>& objects);
  void interfacesAdded(sdbus::Message& message);
  void interfacesRemoved(sdbus::Message& message);
  void propertiesChanged(sdbus::Message& message);
  void ownerChanged(sdbus::Message& message);
  void clearAll();
  // Calls `f` on every listener registered now and still registered when its turn comes.
  template <typename F>
  void notify(F f);
  std::string deviceOfGattObject(const std::string& path) const;

  std::unique_ptr<DbusConnection> bus_;
  BluezObjectTree tree_;
  std::unique_ptr<BluezDiscovery> discovery_;
  std::vector<Listener*> listeners_;
};

}  // namespace zem::platform::bluez
