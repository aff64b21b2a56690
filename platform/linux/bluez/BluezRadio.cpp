/*
 * Keeps a mirror of BlueZ's objects on the system bus and tells registered listeners what changed
 * in adapters, devices, GATT objects and characteristic values. The constructor subscribes to the
 * object manager, property and bus-name signals. start then opens the bus on the executor and
 * loads the whole tree with GetManagedObjects, after which signals update it piece by piece.
 * presence_ records whether BlueZ is present, absent or refused access. Failed loads are retried
 * with a doubling delay, and BlueZ leaving or the bus breaking empties the tree and reports each
 * device as removed.
 */
#include "platform/linux/bluez/BluezRadio.h"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <utility>

#include "platform/linux/bluez/BluezDiscovery.h"
#include "platform/linux/bluez/BluezNames.h"
#include "platform/linux/bluez/PeripheralIdentifier.h"

namespace zem::platform::bluez {
namespace {
using ManagedObjects = std::map<sdbus::ObjectPath, BluezObjectTree::Interfaces>;
// Delay before the first retry of a failed load; it doubles on each further failure, up to
// kMaxRetryDelay.
constexpr std::chrono::seconds kFirstRetryDelay{1};

// An update counts as a sighting of the device when it carries an RSSI or manufacturer data.
bool sighted(const std::set<std::string>& names) {
  return names.count("RSSI") || names.count("ManufacturerData");
}

const char* powerText(const BluezAdapter& adapter) {
  return adapter.powered ? "powered" : "off";
}
}  // namespace

BluezRadio::BluezRadio(std::unique_ptr<DbusConnection> connection,
                       boost::asio::any_io_executor executor, std::string adapter,
                       std::ostream& log)
    : bus_(std::move(connection)),
      executor_(executor),
      choice_(std::move(adapter)),
      log_(log),
      retryTimer_(executor),
      retryDelay_(kFirstRetryDelay) {
  // Each match is limited to BlueZ as sender except NameOwnerChanged, which comes from the bus
  // daemon and is narrowed to BlueZ's name by arg0.
  const std::string sender = std::string("sender='") + kBluezService + "',";
  bus_->addMatch("type='signal'," + sender + "interface='" + kObjectManagerInterface +
                     "',member='InterfacesAdded'",
                 [this](sdbus::Message& m) { interfacesAdded(m); });
  bus_->addMatch("type='signal'," + sender + "interface='" + kObjectManagerInterface +
                     "',member='InterfacesRemoved'",
                 [this](sdbus::Message& m) { interfacesRemoved(m); });
  // Property changes are taken only for paths under /org/bluez.
  bus_->addMatch("type='signal'," + sender + "interface='" + kPropertiesInterface +
                     "',member='PropertiesChanged',path_namespace='/org/bluez'",
                 [this](sdbus::Message& m) { propertiesChanged(m); });
  bus_->addMatch(std::string("type='signal',sender='org.freedesktop.DBus',interface='") +
                     kBusInterface + "',member='NameOwnerChanged',arg0='" + kBluezService + "'",
                 [this](sdbus::Message& m) { ownerChanged(m); });
  discovery_ = std::make_unique<BluezDiscovery>(*this);
  bus_->setLostHandler([this] {
    log_ << "[ZEM][BlueZ] the system bus connection broke: Bluetooth is unavailable\n";
    // A broken bus connection empties the tree as if BlueZ had left.
    clearAll(Presence::absent);
  });
}

BluezRadio::~BluezRadio() {
  *alive_ = false;
  discovery_.reset();
}

void BluezRadio::start() {
  // The posted job holds only a weak pointer to the flag, so it does nothing once the radio is
  // destroyed.
  boost::asio::post(executor_, [this, alive = std::weak_ptr<bool>(alive_)] {
    auto a = alive.lock();
    if (!a || !*a) return;
    bus_->start(executor_);
    // Subscribed before asking, so nothing that changes after the answer is missed.
    load();
  });
}

void BluezRadio::call(const std::string& path, const std::string& interface,
                      const std::string& method, const DbusConnection::Arguments& arguments,
                      DbusConnection::ReplyHandler done, std::chrono::microseconds timeout) {
  bus_->call(kBluezService, path, interface, method, arguments, std::move(done), timeout);
}

std::optional<Uuid> BluezRadio::peripheralIdentifierOf(const BluezDevice& device) const {
  const auto* a = adapter();
  // Devices on an adapter other than the one in use get no identifier.
  if (!a || device.adapter != a->path) return std::nullopt;
  return peripheralIdentifier(a->address, device.address);
}

void BluezRadio::addListener(Listener* listener) {
  listeners_.push_back(listener);
}

void BluezRadio::removeListener(Listener* listener) {
  listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

template <typename F>
void BluezRadio::notify(F f) {
  // Iterates a copy and skips listeners removed meanwhile, so a callback may add or remove
  // listeners. A listener added during the loop is not called this time.
  const auto now = listeners_;
  for (auto* l : now) {
    if (std::find(listeners_.begin(), listeners_.end(), l) != listeners_.end()) f(*l);
  }
}

void BluezRadio::load() {
  // Each load gets a new generation, so the answer to an earlier load is ignored. The pending
  // retry is cancelled because this load replaces it.
  const auto generation = ++loadGeneration_;
  retryTimer_.invalidate();
  bus_->call(
      kBluezService, "/", kObjectManagerInterface, "GetManagedObjects", nullptr,
      [this, generation](sdbus::MethodReply* reply, const sdbus::Error* error) {
        if (generation != loadGeneration_) return;
        if (error) {
          loadFailed(*error);
        } else {
          loaded(*reply);
        }
      },
      kLoadTimeout);
}

void BluezRadio::loaded(sdbus::MethodReply& reply) {
  ManagedObjects objects;
  reply >> objects;
  // What BlueZ knows now replaces what it knew before it left.
  tree_.clear();
  for (const auto& [path, interfaces] : objects) {
    for (const auto& [interface, properties] : interfaces)
      tree_.apply(path, interface, properties);
  }
  presence_ = Presence::present;
  // Success resets the backoff and the logged failure, so the next failure is logged again and
  // retried after 1 s.
  retryDelay_ = kFirstRetryDelay;
  lastFailure_.clear();
  log_ << "[ZEM][BlueZ] BlueZ found on the system bus\n";
  updateAdapter();
  // Each known device is reported with Connected and ServicesResolved as changed, so listeners
  // match their connection and service state to the fresh tree.
  for (const auto& [path, device] : tree_.devices()) {
    const BluezDevice copy = device;
    notify([&](Listener& l) { l.deviceChanged(copy, {"Connected", "ServicesResolved"}); });
  }
}

void BluezRadio::loadFailed(const sdbus::Error& error) {
  const auto& name = error.getName();
  // Each kind of failure is logged once until BlueZ answers: a long wait writes no line a minute.
  const bool told = std::exchange(lastFailure_, name) == name;
  if (name == "org.freedesktop.DBus.Error.ServiceUnknown" ||
      name == "org.freedesktop.DBus.Error.NameHasNoOwner") {
    // It is loaded when it takes its name on the bus.
    if (!told) log_ << "[ZEM][BlueZ] BlueZ is not on the system bus: waiting for it\n";
    // Unlike other failures, this one sets no retry timer.
    presence_ = Presence::absent;
    updateAdapter();
    return;
  }
  // Access denied is recorded as refused but then falls through, so it is still logged and retried
  // like any other failure.
  if (name == "org.freedesktop.DBus.Error.AccessDenied") {
    presence_ = Presence::refused;
    updateAdapter();
  }
  if (!told) {
    log_ << "[ZEM][BlueZ] asking BlueZ failed (" << name
         << (error.getMessage().empty() ? "" : ": " + error.getMessage())
         << "): asking again after "
         << std::chrono::duration_cast<std::chrono::seconds>(retryDelay_).count()
         << " s, then less and less often\n";
  }
  retryLater();
}

void BluezRadio::retryLater() {
  retryTimer_.expiresAfter(retryDelay_);
  // Doubling with a cap: 1 s, 2 s, 4 s and so on up to kMaxRetryDelay. The delay set here serves
  // the next failure.
  retryDelay_ = std::min<runtime::SdkClock::duration>(retryDelay_ * 2, kMaxRetryDelay);
  retryTimer_.asyncWait([this](const boost::system::error_code& ec) {
    // An error code means the timer was invalidated by a newer load or by BlueZ leaving.
    if (!ec) load();
  });
}

void BluezRadio::updateAdapter() {
  adapterPath_ = choice_.choose(tree_.adapters(), adapterPath_);
  const auto* a = adapter();
  // What listeners are told. With no adapter the path is empty and both flags are false.
  AdapterView now{presence_, a ? a->path : std::string(), a && a->powered, a && a->discovering};
  // Listeners hear only real changes; a change of discovering alone notifies without a log line.
  if (now == told_) return;
  // Logged only while BlueZ is present, and only for a change of adapter or of power.
  if (presence_ == Presence::present && (now.path != told_.path || now.powered != told_.powered)) {
    log_ << "[ZEM][BlueZ] "
         << (a ? "adapter in use: " + a->path + " (" + powerText(*a) + ")"
               : std::string("no adapter to use"))
         << '\n';
  }
  told_ = now;
  notify([](Listener& l) { l.adapterChanged(); });
}

std::string BluezRadio::deviceOfGattObject(const std::string& path) const {
  // A characteristic leads to its device through its service, and a service names it directly. Any
  // other path gives an empty string.
  if (auto* c = tree_.characteristic(path)) {
    if (auto* s = tree_.service(c->service)) return s->device;
  }
  if (auto* s = tree_.service(path)) return s->device;
  return {};
}

void BluezRadio::interfacesAdded(sdbus::Message& message) {
  if (presence_ != Presence::present) return;  // the coming load has it
  sdbus::ObjectPath path;
  BluezObjectTree::Interfaces interfaces;
  message >> path >> interfaces;
  bool adapter = false, gatt = false;
  std::set<std::string> deviceNames;
  for (const auto& [interface, properties] : interfaces) {
    auto change = tree_.apply(path, interface, properties);
    adapter |= change.kind == BluezObjectTree::Kind::adapter;
    gatt |= change.kind == BluezObjectTree::Kind::service ||
            change.kind == BluezObjectTree::Kind::characteristic;
    // The names set by the device interface are kept for the device report.
    if (change.kind == BluezObjectTree::Kind::device) deviceNames = change.names;
  }
  if (adapter) updateAdapter();
  // A device is reported only when its interface set some property, and it counts as sighted only
  // when it has an RSSI.
  if (const auto* device = tree_.device(path); device && !deviceNames.empty()) {
    const BluezDevice copy = *device;
    notify([&](Listener& l) { l.deviceChanged(copy, deviceNames); });
    if (copy.rssi) notify([&](Listener& l) { l.deviceSighted(copy); });
  }
  if (gatt) {
    const auto device = deviceOfGattObject(path);
    notify([&](Listener& l) { l.gattChanged(device); });
  }
}

void BluezRadio::interfacesRemoved(sdbus::Message& message) {
  sdbus::ObjectPath path;
  std::vector<std::string> interfaces;
  message >> path >> interfaces;
  // Looked up before the removal, which may take away the service that links a characteristic to
  // its device.
  const auto gattDevice = deviceOfGattObject(path);
  switch (tree_.remove(path, interfaces)) {
    case BluezObjectTree::Kind::adapter:
      updateAdapter();
      break;
    case BluezObjectTree::Kind::device:
      // Removed devices and GATT objects are forgotten on the bus connection too; an adapter's
      // removal only makes the adapter be chosen again.
      bus_->forgetObject(kBluezService, path);
      notify([&](Listener& l) { l.deviceRemoved(path); });
      break;
    case BluezObjectTree::Kind::service:
    case BluezObjectTree::Kind::characteristic:
      bus_->forgetObject(kBluezService, path);
      notify([&](Listener& l) { l.gattChanged(gattDevice); });
      break;
    case BluezObjectTree::Kind::none:
      break;
  }
}

void BluezRadio::propertiesChanged(sdbus::Message& message) {
  std::string interface;
  BluezObjectTree::Properties changed;
  std::vector<std::string> invalidated;
  message >> interface >> changed >> invalidated;
  const std::string path = message.getPath();
  // Characteristic values go straight to listeners and are not kept in the tree. Only a Value of
  // byte-array type on a known characteristic is passed on.
  if (interface == kGattCharacteristicInterface) {
    auto value = changed.find("Value");
    if (value == changed.end() || !tree_.characteristic(path)) return;
    Bytes bytes;
    try {
      bytes = value->second.get<std::vector<std::uint8_t>>();
    } catch (const sdbus::Error&) {
      return;
    }
    notify([&](Listener& l) { l.characteristicValueChanged(path, bytes); });
    return;
  }
  // Changes for objects not yet in the tree are ignored; InterfacesAdded or the next load brings
  // them.
  if (interface == kAdapterInterface && tree_.adapter(path)) {
    tree_.apply(path, interface, changed);
    tree_.invalidate(path, interface, invalidated);
    updateAdapter();
    return;
  }
  if (interface == kDeviceInterface && tree_.device(path)) {
    auto change = tree_.apply(path, interface, changed);
    // Decided from the properties that were set, before the invalidated names are merged in.
    const auto sighting = sighted(change.names);
    // An invalidated value (BlueZ drops the RSSI when discovery ends) is no sighting.
    for (const auto& name : tree_.invalidate(path, interface, invalidated).names)
      change.names.insert(name);
    // A change that set no recognised property and invalidated nothing tells listeners nothing.
    if (change.names.empty()) return;
    const BluezDevice copy = *tree_.device(path);
    notify([&](Listener& l) { l.deviceChanged(copy, change.names); });
    if (sighting) notify([&](Listener& l) { l.deviceSighted(copy); });
  }
}

void BluezRadio::ownerChanged(sdbus::Message& message) {
  std::string name, oldOwner, newOwner;
  message >> name >> oldOwner >> newOwner;
  // A non-empty old owner means the BlueZ that was there left: its objects are cleared and each
  // device is reported removed.
  if (!oldOwner.empty()) {
    log_ << "[ZEM][BlueZ] BlueZ left the system bus\n";
    clearAll(Presence::absent);
  }
  if (newOwner.empty()) {
    // An answer still out from the one that left is of no use.
    ++loadGeneration_;
    retryTimer_.invalidate();
    presence_ = Presence::absent;
    updateAdapter();
    return;
  }
  // A new owner is loaded at once, with the backoff back at its first delay.
  retryDelay_ = kFirstRetryDelay;
  load();
}

void BluezRadio::clearAll(Presence presence) {
  std::vector<std::string> devices;
  // Paths are collected before clearing, so listeners are told only after the tree is empty and
  // the presence has changed.
  for (const auto& [path, device] : tree_.devices())
    devices.push_back(path);
  tree_.clear();
  presence_ = presence;
  for (const auto& path : devices)
    notify([&](Listener& l) { l.deviceRemoved(path); });
  updateAdapter();
}

}  // namespace zem::platform::bluez
