#include "bluez/BluezDouble.h"

#include <poll.h>

#include <chrono>
#include <stdexcept>

#include "bluez/MockMethods.h"

namespace zem::test {
namespace {
using Properties = std::map<std::string, sdbus::Variant>;
using Method = sdbus::Struct<std::string, std::string, std::string, std::string>;
constexpr const char* kMock = "org.freedesktop.DBus.Mock";
constexpr const char* kDevice = "org.bluez.Device1";
constexpr const char* kCharacteristic = "org.bluez.GattCharacteristic1";
// Longest wait for org.bluez to gain or lose its owner; waitForOwner throws once it is exceeded.
constexpr auto kStartLimit = std::chrono::seconds(30);

// Casting through unsigned char keeps std::tolower defined for bytes above 0x7F.
std::string lower(std::string s) {
  for (auto& c : s)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Copies the bytes into a std::vector<std::uint8_t> so the variant carries a D-Bus byte array.
sdbus::Variant bytesVariant(const platform::Bytes& b) {
  return sdbus::Variant(std::vector<std::uint8_t>(b.begin(), b.end()));
}

// The device's manufacturer data: its iBeacon frame, when it has one.
std::map<std::uint16_t, sdbus::Variant> manufacturerData(const DoubleDevice& d) {
  if (!d.beaconUuid) return {};
  // Major and minor are written high byte first, so a major of 0x0102 becomes 0x01 then 0x02.
  platform::Bytes frame{0x02, 0x15};
  frame.insert(frame.end(), d.beaconUuid->bytes.begin(), d.beaconUuid->bytes.end());
  frame.push_back(static_cast<std::uint8_t>(d.major >> 8));
  frame.push_back(static_cast<std::uint8_t>(d.major));
  frame.push_back(static_cast<std::uint8_t>(d.minor >> 8));
  frame.push_back(static_cast<std::uint8_t>(d.minor));
  // The value goes through int8_t first, so a negative measured power such as -59 is stored as the
  // byte 0xC5.
  frame.push_back(static_cast<std::uint8_t>(static_cast<std::int8_t>(d.measuredPower)));
  return {{0x004C, bytesVariant(frame)}};
}

// An address such as "AA:BB:CC:DD:EE:FF" becomes ".../dev_AA_BB_CC_DD_EE_FF" under the device's
// adapter path.
std::string devicePathOf(const DoubleDevice& d) {
  std::string path = BluezDouble::adapterPath(d.adapter) + "/dev_";
  for (char c : d.address)
    path.push_back(c == ':' ? '_' : c);
  return path;
}

}  // namespace

// The result of parse is dereferenced without a check, so each literal must stay a valid UUID.
platform::Uuid PresenceGatt::service() {
  return *platform::Uuid::parse("2c1cb000-fd03-4b10-a8f9-325096b39f47");
}
platform::Uuid PresenceGatt::info() {
  return *platform::Uuid::parse("2c1cb001-fd03-4b10-a8f9-325096b39f47");
}
platform::Uuid PresenceGatt::rx() {
  return *platform::Uuid::parse("2c1cb002-fd03-4b10-a8f9-325096b39f47");
}
platform::Uuid PresenceGatt::tx() {
  return *platform::Uuid::parse("2c1cb003-fd03-4b10-a8f9-325096b39f47");
}

BluezDouble::BluezDouble(bool withBluez, const std::string& busRestrictions)
    : bus_(busRestrictions) {
  control_ = sdbus::createSessionBusConnectionWithAddress(bus_.address());
  // The handler runs whenever pending messages are processed; an empty new owner means the name
  // was released, so owned_ goes false.
  control_->addMatch(
      "type='signal',sender='org.freedesktop.DBus',member='NameOwnerChanged',arg0='org.bluez'",
      [this](sdbus::Message& m) {
        std::string name, oldOwner, newOwner;
        m >> name >> oldOwner >> newOwner;
        owned_ = !newOwner.empty();
      },
      sdbus::floating_slot);
  // Without BlueZ the name stays unowned until startBluez or hangBluez is called.
  if (withBluez) startBluez();
}

void BluezDouble::startBluez() {
  // Whatever holds the name now, mock or silent process, is stopped and its release awaited before
  // a new mock claims it.
  stopOwner();
  // The new mock has none of the old objects, so cached proxies and recorded devices are dropped
  // with them.
  proxies_.clear();
  devices_.clear();
  mock_ = PrivateBus::start({"/usr/bin/python3", "-m", "dbusmock", "--template", "bluez5", "-l",
                             (bus_.directory() / "bluez.log").string()},
                            {"PYTHONDONTWRITEBYTECODE=1"});
  // If the name never gets an owner, the child is stopped before rethrowing so no process is left
  // behind.
  try {
    waitForOwner(true);
  } catch (...) {
    PrivateBus::stop(mock_);
    throw;
  }
  // RemovedCalls takes an object path and returns entries of the same a(tsav) shape as GetCalls;
  // calls() reads it.
  proxy("/")
      .callMethod("AddMethod")
      .onInterface(kMock)
      .withArguments(std::string(kMock), std::string("RemovedCalls"), std::string("s"),
                     std::string("a(tsav)"), mock::removedCalls());
  // HasObject answers whether a path is among the mock's objects; exists() and everything built on
  // it rely on it.
  proxy("/")
      .callMethod("AddMethod")
      .onInterface(kMock)
      .withArguments(std::string(kMock), std::string("HasObject"), std::string("s"),
                     std::string("b"), std::string("ret = str(args[0]) in objects\n"));
}

void BluezDouble::hangBluez() {
  stopOwner();
  // The script claims org.bluez and then sleeps without running a main loop, so the name has an
  // owner that never answers a call.
  silent_ = PrivateBus::start({"/usr/bin/python3", "-c",
                               "import dbus, sys, time\n"
                               "bus = dbus.bus.BusConnection(sys.argv[1])\n"
                               "bus.request_name('org.bluez')\n"
                               "time.sleep(3600)\n",
                               bus_.address()},
                              {"PYTHONDONTWRITEBYTECODE=1"});
  waitForOwner(true);
}

void BluezDouble::stopOwner() {
  // Taken before the stops: only when a child was running is there a release to wait for.
  const bool owned = mock_ > 0 || silent_ > 0;
  PrivateBus::stop(mock_);
  PrivateBus::stop(silent_);
  if (owned) waitForOwner(false);
}

BluezDouble::~BluezDouble() {
  // Proxies are released before the connection they were created on, and the children are stopped
  // last.
  proxies_.clear();
  control_.reset();
  PrivateBus::stop(mock_);
  PrivateBus::stop(silent_);
}

void BluezDouble::waitForOwner(bool wanted) {
  auto bus = sdbus::createProxy(*control_, "org.freedesktop.DBus", "/org/freedesktop/DBus");
  // Reads the current ownership once, since the change may already have happened before any signal
  // is processed.
  bus->callMethod("NameHasOwner")
      .onInterface("org.freedesktop.DBus")
      .withArguments(std::string("org.bluez"))
      .storeResultsTo(owned_);
  const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  // Python takes a moment to start, the bus a moment to notice it gone: wait on the bus for the
  // name's owner to change, not on a clock.
  while (owned_ != wanted) {
    // Draining pending messages runs the NameOwnerChanged handler, which is the only thing that
    // updates owned_ inside the loop.
    while (control_->processPendingRequest()) {
    }
    if (owned_ == wanted) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) throw std::runtime_error("org.bluez did not change its owner");
    // Sleeps until the connection has input or the remaining time runs out, then loops to process
    // it.
    pollfd fd{control_->getEventLoopPollData().fd, POLLIN, 0};
    ::poll(&fd, 1, static_cast<int>(left.count()));
  }
}

sdbus::IProxy& BluezDouble::proxy(const std::string& path) {
  // One proxy per path is created on first use and kept until the next startBluez or destruction.
  auto& p = proxies_[path];
  if (!p) p = sdbus::createProxy(*control_, "org.bluez", path);
  return *p;
}

void BluezDouble::addObject(const std::string& path, const std::string& interface,
                            const Properties& properties, const std::vector<Method>& methods) {
  // Each method is a tuple of name, input signature, output signature and the Python code run by
  // the mock.
  proxy("/")
      .callMethod("AddObject")
      .onInterface(kMock)
      .withArguments(path, interface, properties, methods);
  // The template's AddObject leaves the object manager's signal to its caller.
  std::map<std::string, Properties> interfaces{{interface, properties}};
  // EmitSignal takes its arguments as variants, so the path and the interface map are each
  // wrapped.
  std::vector<sdbus::Variant> args{sdbus::Variant(sdbus::ObjectPath(path)),
                                   sdbus::Variant(interfaces)};
  proxy("/")
      .callMethod("EmitSignal")
      .onInterface(kMock)
      .withArguments(std::string("org.freedesktop.DBus.ObjectManager"),
                     std::string("InterfacesAdded"), std::string("oa{sa{sv}}"), args);
}

std::string BluezDouble::addAdapter(const std::string& name, bool powered) {
  std::string path;
  // The template's AddAdapter takes the device name and a system name and returns the new
  // adapter's object path.
  proxy("/")
      .callMethod("AddAdapter")
      .onInterface("org.bluez.Mock")
      .withArguments(name, std::string("zem-test"))
      .storeResultsTo(path);
  // RemoveDevice is replaced with a script taking one object path and returning nothing.
  proxy(path)
      .callMethod("AddMethod")
      .onInterface(kMock)
      .withArguments(std::string("org.bluez.Adapter1"), std::string("RemoveDevice"),
                     std::string("o"), std::string(""), mock::removeDevice());
  // An adapter is created powered, so it is switched off afterwards when asked for.
  if (!powered) setAdapterPowered(false, name);
  sdbus::Variant v;
  // The address is assigned by the template and read back for the caller.
  proxy(path)
      .callMethod("Get")
      .onInterface("org.freedesktop.DBus.Properties")
      .withArguments(std::string("org.bluez.Adapter1"), std::string("Address"))
      .storeResultsTo(v);
  return v.get<std::string>();
}

void BluezDouble::setAdapterPowered(bool powered, const std::string& name) {
  Properties changed{{"Powered", sdbus::Variant(powered)}};
  // Switched off, an adapter ends every discovery session on it.
  if (!powered) changed["Discovering"] = sdbus::Variant(false);
  proxy(adapterPath(name))
      .callMethod("UpdateProperties")
      .onInterface(kMock)
      .withArguments(std::string("org.bluez.Adapter1"), changed);
}

// Ends discovery while leaving the adapter powered, as a session ending on its own.
void BluezDouble::endDiscovery(const std::string& name) {
  proxy(adapterPath(name))
      .callMethod("UpdateProperties")
      .onInterface(kMock)
      .withArguments(std::string("org.bluez.Adapter1"),
                     Properties{{"Discovering", sdbus::Variant(false)}});
}

bool BluezDouble::discovering(const std::string& name) {
  sdbus::Variant v;
  proxy(adapterPath(name))
      .callMethod("Get")
      .onInterface("org.freedesktop.DBus.Properties")
      .withArguments(std::string("org.bluez.Adapter1"), std::string("Discovering"))
      .storeResultsTo(v);
  return v.get<bool>();
}

void BluezDouble::failStartDiscovery(int failures, const std::string& name) {
  proxy(adapterPath(name))
      .callMethod("AddMethod")
      .onInterface(kMock)
      .withArguments(std::string("org.bluez.Adapter1"), std::string("StartDiscovery"),
                     std::string(""), std::string(""), mock::startDiscoveryFailing(failures));
}

std::map<std::string, sdbus::Variant> BluezDouble::deviceProperties(const DoubleDevice& d,
                                                                    std::optional<int> rssi) const {
  // Without an RSSI the device is known but not heard now: no RSSI property and empty manufacturer
  // data. Alias falls back to the address and Name is set only when a name is given.
  const std::string serviceUuid = lower(PresenceGatt::service().text());
  Properties device{
      {"Address", sdbus::Variant(d.address)},
      {"AddressType", sdbus::Variant(std::string("random"))},
      {"Alias", sdbus::Variant(d.name.value_or(d.address))},
      {"Adapter", sdbus::Variant(sdbus::ObjectPath(adapterPath(d.adapter)))},
      {"UUIDs", sdbus::Variant(d.presenceService ? std::vector<std::string>{serviceUuid}
                                                 : std::vector<std::string>{})},
      {"Paired", sdbus::Variant(d.paired)},
      {"Trusted", sdbus::Variant(false)},
      {"Blocked", sdbus::Variant(false)},
      {"Connected", sdbus::Variant(false)},
      {"ServicesResolved", sdbus::Variant(false)},
      {"ManufacturerData",
       sdbus::Variant(rssi ? manufacturerData(d) : std::map<std::uint16_t, sdbus::Variant>{})},
  };
  if (d.name) device["Name"] = sdbus::Variant(*d.name);
  if (rssi) device["RSSI"] = sdbus::Variant(static_cast<std::int16_t>(*rssi));
  return device;
}

std::string BluezDouble::addDevice(const DoubleDevice& d, bool heard) {
  const std::string devicePath = devicePathOf(d);
  // A device added as heard reports an RSSI of -60.
  addDeviceObjects(devicePath, d,
                   deviceProperties(d, heard ? std::optional<int>(-60) : std::nullopt));
  // The definition is kept so advertise can rebuild the objects after the device is removed.
  devices_[devicePath] = d;
  return devicePath;
}

void BluezDouble::addDeviceObjects(const std::string& devicePath, const DoubleDevice& d,
                                   const Properties& device) {
  const std::string servicePath = devicePath + "/service0010";
  const std::string infoPath = servicePath + "/char0011";
  const std::string rxPath = servicePath + "/char0013";
  const std::string txPath = servicePath + "/char0015";
  const std::string serviceUuid = lower(PresenceGatt::service().text());
  // The key pair from the seed gives the public key held as the info characteristic's value.
  platform::sim::Ed25519KeyPair keys(d.keySeed);

  // Connect makes the device connected with its services resolved, as BlueZ does once the GATT
  // database is read; the template's own Connect only emits a signal.
  addObject(
      devicePath, kDevice, device,
      {Method{"Connect", "", "",
              mock::connect(d.faults.failsToConnect, d.faults.unresolvedConnections, devicePath)},
       Method{"Disconnect", "", "", mock::disconnect(rxPath, d.faults.disconnectTimesOut)}});

  // With no presence service, or a service fault, only the device object exists and no GATT
  // objects are added.
  if (d.presenceService && !d.faults.lacksService) {
    addObject(servicePath, "org.bluez.GattService1",
              {{"UUID", sdbus::Variant(serviceUuid)},
               {"Device", sdbus::Variant(sdbus::ObjectPath(devicePath))},
               {"Primary", sdbus::Variant(true)}},
              {});
    const std::string readStored = mock::readStored();
    const std::string failRead =
        mock::raise("org.bluez.Error.Failed", "Operation failed with ATT error: 0x0e");
    const std::string notPermitted = mock::raise("org.bluez.Error.NotPermitted", "Not permitted");
    const std::string notSupported =
        mock::raise("org.bluez.Error.NotSupported", "Operation is not supported");
    std::string write;
    // The faults are checked in order, so failsWrite wins over the others; with neverNotifies
    // alone the script stays empty and a write is accepted with no notification.
    if (d.faults.failsWrite) {
      write = failRead;
    } else if (d.faults.disconnectsMidExchange) {
      write = mock::dropLink(devicePath);
    } else if (!d.faults.neverNotifies) {
      write = mock::signAndNotify(platform::Bytes(d.keySeed.begin(), d.keySeed.end()), rxPath);
    }
    const std::string startNotify = mock::setNotifying(true);
    const std::string stopNotify = mock::setNotifying(false);
    struct Char {
      platform::Uuid uuid;
      std::string path;
      std::vector<std::string> flags;
      platform::Bytes value;
      std::vector<Method> methods;
    };
    // Info is read-only and holds the public key, rx is read and notify, tx is write; every other
    // operation on each raises NotPermitted or NotSupported.
    const Char chars[] = {
        {PresenceGatt::info(),
         infoPath,
         {"read"},
         keys.publicKey(),
         {Method{"ReadValue", "a{sv}", "ay", readStored},
          Method{"WriteValue", "aya{sv}", "", notPermitted},
          Method{"StartNotify", "", "", notSupported}, Method{"StopNotify", "", "", notSupported}}},
        {PresenceGatt::rx(),
         rxPath,
         {"read", "notify"},
         {},
         {Method{"ReadValue", "a{sv}", "ay", readStored},
          Method{"WriteValue", "aya{sv}", "", notPermitted},
          Method{"StartNotify", "", "", startNotify}, Method{"StopNotify", "", "", stopNotify}}},
        {PresenceGatt::tx(),
         txPath,
         {"write"},
         {},
         {Method{"ReadValue", "a{sv}", "ay", notPermitted},
          Method{"WriteValue", "aya{sv}", "", write}, Method{"StartNotify", "", "", notSupported},
          Method{"StopNotify", "", "", notSupported}}},
    };
    for (const auto& c : chars) {
      // A characteristic named by lacksCharacteristic is skipped, leaving the service without it.
      if (d.faults.lacksCharacteristic == c.uuid) continue;
      addObject(c.path, kCharacteristic,
                {{"UUID", sdbus::Variant(lower(c.uuid.text()))},
                 {"Service", sdbus::Variant(sdbus::ObjectPath(servicePath))},
                 {"Flags", sdbus::Variant(c.flags)},
                 {"Value", bytesVariant(c.value)},
                 {"Notifying", sdbus::Variant(false)}},
                c.methods);
    }
  }
}

void BluezDouble::advertise(const std::string& devicePath, int rssi) {
  // at throws for a path never added through addDevice.
  const auto& d = devices_.at(devicePath);
  if (!exists(devicePath)) {
    // Removed from BlueZ's devices: heard again, it is made anew.
    addDeviceObjects(devicePath, d, deviceProperties(d, rssi));
    return;
  }
  Properties changed{{"RSSI", sdbus::Variant(static_cast<std::int16_t>(rssi))}};
  if (d.beaconUuid) changed["ManufacturerData"] = sdbus::Variant(manufacturerData(d));
  // One signal for both, as BlueZ sends them. The mock's UpdateProperties cannot wrap a
  // dictionary (a{qv}: the template's own default has the wrong type, aa{qv}), so the signal is
  // emitted as it is.
  std::vector<sdbus::Variant> args{sdbus::Variant(std::string(kDevice)), sdbus::Variant(changed),
                                   sdbus::Variant(std::vector<std::string>{})};
  proxy(devicePath)
      .callMethod("EmitSignal")
      .onInterface(kMock)
      .withArguments(std::string("org.freedesktop.DBus.Properties"),
                     std::string("PropertiesChanged"), std::string("sa{sv}as"), args);
}

void BluezDouble::invalidate(const std::string& devicePath, const std::vector<std::string>& names) {
  // No values change; the names are only listed as invalidated.
  std::vector<sdbus::Variant> args{sdbus::Variant(std::string(kDevice)),
                                   sdbus::Variant(Properties{}), sdbus::Variant(names)};
  proxy(devicePath)
      .callMethod("EmitSignal")
      .onInterface(kMock)
      .withArguments(std::string("org.freedesktop.DBus.Properties"),
                     std::string("PropertiesChanged"), std::string("sa{sv}as"), args);
}

void BluezDouble::dropConnection(const std::string& devicePath) {
  // Connected and ServicesResolved go false together, as when the link drops from the device's
  // side.
  proxy(devicePath)
      .callMethod("UpdateProperties")
      .onInterface(kMock)
      .withArguments(std::string(kDevice), Properties{{"Connected", sdbus::Variant(false)},
                                                      {"ServicesResolved", sdbus::Variant(false)}});
}

bool BluezDouble::exists(const std::string& path) {
  bool has = false;
  proxy("/").callMethod("HasObject").onInterface(kMock).withArguments(path).storeResultsTo(has);
  return has;
}

bool BluezDouble::connected(const std::string& devicePath) {
  // An absent object counts as not connected instead of calling Get on it.
  if (!exists(devicePath)) return false;
  sdbus::Variant v;
  proxy(devicePath)
      .callMethod("Get")
      .onInterface("org.freedesktop.DBus.Properties")
      .withArguments(std::string(kDevice), std::string("Connected"))
      .storeResultsTo(v);
  return v.get<bool>();
}

std::vector<DoubleCall> BluezDouble::calls(const std::string& path) {
  using Raw = std::vector<sdbus::Struct<std::uint64_t, std::string, std::vector<sdbus::Variant>>>;
  Raw raw;
  // Calls from removed objects come first, then those of the live object; each entry's first field
  // is dropped and only method name and arguments are kept.
  proxy("/").callMethod("RemovedCalls").onInterface(kMock).withArguments(path).storeResultsTo(raw);
  if (exists(path)) {
    Raw now;
    proxy(path).callMethod("GetCalls").onInterface(kMock).storeResultsTo(now);
    raw.insert(raw.end(), now.begin(), now.end());
  }
  std::vector<DoubleCall> out;
  for (const auto& c : raw)
    out.push_back(DoubleCall{c.get<1>(), c.get<2>()});
  return out;
}

std::vector<std::string> BluezDouble::callNames(const std::string& path) {
  std::vector<std::string> out;
  for (const auto& c : calls(path))
    out.push_back(c.method);
  return out;
}

void BluezDouble::clearCalls(const std::string& path) {
  proxy(path).callMethod("ClearCalls").onInterface(kMock);
}

void BluezDouble::killBus() {
  PrivateBus::stop(mock_);
  PrivateBus::stop(silent_);
  // Children are stopped before the bus daemon is killed, leaving control_ on a dead bus.
  bus_.kill();
}

void BluezDouble::setBusRestrictions(const std::string& restrictions) {
  bus_.writeConfig(restrictions);
  // Answered once the daemon has read the configuration again.
  sdbus::createProxy(*control_, "org.freedesktop.DBus", "/org/freedesktop/DBus")
      ->callMethod("ReloadConfig")
      .onInterface("org.freedesktop.DBus");
}

void BluezDouble::stopBluez() {
  // Once the bus has told this connection, it has told every other one too.
  stopOwner();
}

}  // namespace zem::test
