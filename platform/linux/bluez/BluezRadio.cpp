#include "platform/linux/bluez/BluezRadio.h"

#include <algorithm>

#include "platform/linux/bluez/BluezDiscovery.h"
#include "platform/linux/bluez/BluezNames.h"
#include "platform/linux/bluez/PeripheralIdentifier.h"

namespace zem::platform::bluez {
namespace {
using ManagedObjects = std::map<sdbus::ObjectPath, BluezObjectTree::Interfaces>;
constexpr std::chrono::seconds kLoadTimeout{10};

bool sighted(const std::set<std::string>& names) {
  return names.count("RSSI") || names.count("ManufacturerData");
}
}  // namespace

BluezRadio::BluezRadio(std::unique_ptr<DbusConnection> connection) : bus_(std::move(connection)) {
  const std::string sender = std::string("sender='") + kBluezService + "',";
  bus_->addMatch("type='signal'," + sender + "interface='" + kObjectManagerInterface +
                     "',member='InterfacesAdded'",
                 [this](sdbus::Message& m) { interfacesAdded(m); });
  bus_->addMatch("type='signal'," + sender + "interface='" + kObjectManagerInterface +
                     "',member='InterfacesRemoved'",
                 [this](sdbus::Message& m) { interfacesRemoved(m); });
  bus_->addMatch("type='signal'," + sender + "interface='" + kPropertiesInterface +
                     "',member='PropertiesChanged',path_namespace='/org/bluez'",
                 [this](sdbus::Message& m) { propertiesChanged(m); });
  bus_->addMatch(std::string("type='signal',sender='org.freedesktop.DBus',interface='") +
                     kBusInterface + "',member='NameOwnerChanged',arg0='" + kBluezService + "'",
                 [this](sdbus::Message& m) { ownerChanged(m); });
  // Subscribed first, so nothing that changes after this answer is missed.
  auto reply = bus_->callNow(kBluezService, "/", kObjectManagerInterface, "GetManagedObjects",
                             nullptr, kLoadTimeout);
  ManagedObjects objects;
  reply >> objects;
  load(objects);
  discovery_ = std::make_unique<BluezDiscovery>(*this);
  bus_->setLostHandler([this] { clearAll(); });
}

BluezRadio::~BluezRadio() {
  discovery_.reset();
}

void BluezRadio::start(boost::asio::any_io_executor executor) {
  bus_->start(std::move(executor));
}

void BluezRadio::call(const std::string& path, const std::string& interface,
                      const std::string& method, const DbusConnection::Arguments& arguments,
                      DbusConnection::ReplyHandler done) {
  bus_->call(kBluezService, path, interface, method, arguments, std::move(done));
}

std::optional<Uuid> BluezRadio::peripheralIdentifierOf(const BluezDevice& device) const {
  const auto* a = adapter();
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
  const auto now = listeners_;
  for (auto* l : now) {
    if (std::find(listeners_.begin(), listeners_.end(), l) != listeners_.end()) f(*l);
  }
}

void BluezRadio::load(const ManagedObjects& objects) {
  for (const auto& [path, interfaces] : objects) {
    for (const auto& [interface, properties] : interfaces)
      tree_.apply(path, interface, properties);
  }
}

std::string BluezRadio::deviceOfGattObject(const std::string& path) const {
  if (auto* c = tree_.characteristic(path)) {
    if (auto* s = tree_.service(c->service)) return s->device;
  }
  if (auto* s = tree_.service(path)) return s->device;
  return {};
}

void BluezRadio::interfacesAdded(sdbus::Message& message) {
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
    if (change.kind == BluezObjectTree::Kind::device) deviceNames = change.names;
  }
  if (adapter) notify([](Listener& l) { l.adapterChanged(); });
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
  const auto gattDevice = deviceOfGattObject(path);
  switch (tree_.remove(path, interfaces)) {
    case BluezObjectTree::Kind::adapter:
      notify([](Listener& l) { l.adapterChanged(); });
      break;
    case BluezObjectTree::Kind::device:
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
  if (interface == kAdapterInterface && tree_.hasAdapter(path)) {
    const bool applied = !tree_.apply(path, interface, changed).names.empty();
    if (!tree_.invalidate(path, interface, invalidated).names.empty() || applied)
      notify([](Listener& l) { l.adapterChanged(); });
    return;
  }
  if (interface == kDeviceInterface && tree_.device(path)) {
    auto change = tree_.apply(path, interface, changed);
    const auto sighting = sighted(change.names);
    // An invalidated value (BlueZ drops the RSSI when discovery ends) is no sighting.
    for (const auto& name : tree_.invalidate(path, interface, invalidated).names)
      change.names.insert(name);
    if (change.names.empty()) return;
    const BluezDevice copy = *tree_.device(path);
    notify([&](Listener& l) { l.deviceChanged(copy, change.names); });
    if (sighting) notify([&](Listener& l) { l.deviceSighted(copy); });
  }
}

void BluezRadio::ownerChanged(sdbus::Message& message) {
  std::string name, oldOwner, newOwner;
  message >> name >> oldOwner >> newOwner;
  if (!oldOwner.empty()) clearAll();
  if (newOwner.empty()) return;
  // BlueZ came back: what it knows now replaces what went away with it.
  bus_->call(
      kBluezService, "/", kObjectManagerInterface, "GetManagedObjects", nullptr,
      [this](sdbus::MethodReply* reply, const sdbus::Error*) {
        if (!reply) return;
        ManagedObjects objects;
        *reply >> objects;
        load(objects);
        notify([](Listener& l) { l.adapterChanged(); });
        for (const auto& [path, device] : tree_.devices()) {
          const BluezDevice copy = device;
          notify([&](Listener& l) { l.deviceChanged(copy, {"Connected", "ServicesResolved"}); });
        }
      });
}

void BluezRadio::clearAll() {
  std::vector<std::string> devices;
  for (const auto& [path, device] : tree_.devices())
    devices.push_back(path);
  tree_.clear();
  for (const auto& path : devices)
    notify([&](Listener& l) { l.deviceRemoved(path); });
  notify([](Listener& l) { l.adapterChanged(); });
}

}  // namespace zem::platform::bluez
