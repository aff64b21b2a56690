#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/linux/bluez/AdapterChoice.h"
#include "platform/linux/bluez/BluezObjectTree.h"
#include "platform/linux/bluez/DbusConnection.h"
#include "runtime/Timer.h"

namespace zem::platform::bluez {

class BluezDiscovery;

// BlueZ as this process sees it over one D-Bus connection: its object tree, kept current from
// the object manager's and the properties' signals, and told to listeners as it changes. BlueZ
// keeps devices it saw long ago, so only a change of a device's RSSI or manufacturer data (or a
// device that appears with an RSSI) counts as a sighting of it.
//
// Nothing waits for BlueZ: the first look goes out when the radio starts; a BlueZ that is not on
// the bus is loaded when it appears there, one that does not answer is asked again after a
// back-off (1 s, doubling, at most kMaxRetryDelay), and one that leaves (a restart) empties the
// tree until it comes back. One adapter is in use at a time, as AdapterChoice picks it, and the
// choice follows adapters as they come, go and change power. When the bus itself breaks the tree
// empties for good. Transitions are logged as "[ZEM][BlueZ] " lines.
//
// Runs on its executor only, like its listeners' calls; construction excepted.
class BluezRadio {
 public:
  // Receives the radio's changes. Empty defaults; called on the executor, never from inside a
  // call of the listener's own.
  class Listener {
   public:
    virtual ~Listener() = default;
    // BlueZ came or went, or the adapter in use changed: another one or none, its power, or
    // whether it is discovering.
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

  // Whether BlueZ can be used: not known yet (not answered), not on the bus, refusing this
  // process (the bus policy denies it), or present.
  enum class Presence { unknown, absent, refused, present };

  static constexpr std::chrono::seconds kLoadTimeout{10};
  static constexpr std::chrono::seconds kMaxRetryDelay{30};

  // Subscribes to BlueZ's signals on `connection`; only the bus answers that, not BlueZ. Uses
  // `adapter` alone when it names one ("hci1", or its address). Throws sdbus::Error when the bus
  // refuses the subscriptions.
  BluezRadio(std::unique_ptr<DbusConnection> connection, boost::asio::any_io_executor executor,
             std::string adapter = {}, std::ostream& log = std::clog);
  ~BluezRadio();
  BluezRadio(const BluezRadio&) = delete;
  BluezRadio& operator=(const BluezRadio&) = delete;

  // Starts handling the bus and asks BlueZ for its objects, both on the executor: returns at once,
  // from any thread. REQUIRES: called once, before any other use.
  void start();

  Presence presence() const { return presence_; }
  const BluezObjectTree& objects() const { return tree_; }
  // The adapter in use, or null when there is none.
  const BluezAdapter* adapter() const { return tree_.adapter(adapterPath_); }
  BluezDiscovery& discovery() { return *discovery_; }
  const boost::asio::any_io_executor& executor() const { return executor_; }
  // Where the radio and its users write their "[ZEM][BlueZ] " lines.
  std::ostream& log() const { return log_; }
  // Returns the identifier central managers give `device`; nullopt when it is not a device of the
  // adapter in use (the central managers do not report those).
  std::optional<Uuid> peripheralIdentifierOf(const BluezDevice& device) const;

  // Calls a method of a BlueZ object; `done` runs on the executor with the reply or the error.
  // A zero `timeout` is the bus's default.
  void call(const std::string& path, const std::string& interface, const std::string& method,
            const DbusConnection::Arguments& arguments, DbusConnection::ReplyHandler done,
            std::chrono::microseconds timeout = {});

  void addListener(Listener* listener);
  void removeListener(Listener* listener);

 private:
  // What listeners were last told of the adapter.
  struct AdapterView {
    Presence presence = Presence::unknown;
    std::string path;
    bool powered = false;
    bool discovering = false;
    friend bool operator==(const AdapterView&, const AdapterView&) = default;
  };

  void load();
  void loaded(sdbus::MethodReply& reply);
  void loadFailed(const sdbus::Error& error);
  void retryLater();
  void interfacesAdded(sdbus::Message& message);
  void interfacesRemoved(sdbus::Message& message);
  void propertiesChanged(sdbus::Message& message);
  void ownerChanged(sdbus::Message& message);
  void clearAll(Presence presence);
  // Chooses the adapter again and tells the listeners when what they see of it changed.
  void updateAdapter();
  // Calls `f` on every listener registered now and still registered when its turn comes.
  template <typename F>
  void notify(F f);
  std::string deviceOfGattObject(const std::string& path) const;

  std::unique_ptr<DbusConnection> bus_;
  boost::asio::any_io_executor executor_;
  AdapterChoice choice_;
  std::ostream& log_;
  BluezObjectTree tree_;
  Presence presence_ = Presence::unknown;
  std::string adapterPath_;
  AdapterView told_;
  // Changes with every look at BlueZ: an answer to an older one is dropped.
  std::uint64_t loadGeneration_ = 0;
  runtime::Timer retryTimer_;
  runtime::SdkClock::duration retryDelay_;
  // The last failure to load BlueZ, logged; empty once BlueZ answered.
  std::string lastFailure_;
  std::unique_ptr<BluezDiscovery> discovery_;
  std::vector<Listener*> listeners_;
  // Work queued on the executor checks it: it finds the radio gone after destruction.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace zem::platform::bluez
