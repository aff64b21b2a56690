#include "bluez/BluezDouble.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace zem::test {
namespace {
using Properties = std::map<std::string, sdbus::Variant>;
using Method = sdbus::Struct<std::string, std::string, std::string, std::string>;
constexpr const char* kMock = "org.freedesktop.DBus.Mock";
constexpr const char* kDevice = "org.bluez.Device1";
constexpr const char* kCharacteristic = "org.bluez.GattCharacteristic1";
constexpr auto kStartLimit = std::chrono::seconds(30);

std::string hex(const platform::Bytes& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s;
  for (auto b : bytes) {
    s.push_back(kDigits[b >> 4]);
    s.push_back(kDigits[b & 0xF]);
  }
  return s;
}

std::string lower(std::string s) {
  for (auto& c : s)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
            posix_spawn_file_actions_t* actions) {
  std::vector<char*> argv;
  for (const auto& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env(extraEnv);
  for (char** e = environ; *e; ++e)
    env.emplace_back(*e);
  std::vector<char*> envp;
  for (const auto& e : env)
    envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], actions, nullptr, argv.data(), envp.data()) != 0)
    throw std::runtime_error("cannot start " + args[0]);
  return pid;
}

void stop(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  pid = -1;
}

sdbus::Variant bytesVariant(const platform::Bytes& b) {
  return sdbus::Variant(std::vector<std::uint8_t>(b.begin(), b.end()));
}

}  // namespace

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

BluezDouble::BluezDouble() {
  if (const char* old = std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) previousAddress_ = old;
  const auto config = dir_.path() / "bus.conf";
  std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus "
                           "Configuration 1.0//EN\" "
                           "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig><type>session</type><listen>unix:path="
                        << (dir_.path() / "bus").string()
                        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                           "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
  int pipe[2];
  if (::pipe(pipe) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe[1], 3);
  daemon_ = spawn(
      {"/usr/bin/dbus-daemon", "--config-file=" + config.string(), "--nofork", "--print-address=3"},
      {}, &actions);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe[1]);
  // The daemon writes its address once it listens.
  char buffer[512];
  std::string line;
  ssize_t n;
  while (line.find('\n') == std::string::npos && (n = ::read(pipe[0], buffer, sizeof buffer)) > 0)
    line.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe[0]);
  address_ = line.substr(0, line.find('\n'));
  if (address_.empty()) throw std::runtime_error("dbus-daemon did not start");
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);

  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  mock_ = spawn({"/usr/bin/python3", "-m", "dbusmock", "--template", "bluez5", "-l",
                 (dir_.path() / "bluez.log").string()},
                {"PYTHONDONTWRITEBYTECODE=1"}, &quiet);
  posix_spawn_file_actions_destroy(&quiet);
  control_ = sdbus::createSessionBusConnectionWithAddress(address_);
  waitForBluez();
}

BluezDouble::~BluezDouble() {
  proxies_.clear();
  control_.reset();
  stop(mock_);
  stop(daemon_);
  if (previousAddress_) {
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", previousAddress_->c_str(), 1);
  } else {
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }
}

void BluezDouble::waitForBluez() {
  bool owned = false;
  control_->addMatch(
      "type='signal',sender='org.freedesktop.DBus',member='NameOwnerChanged',arg0='org.bluez'",
      [&owned](sdbus::Message&) { owned = true; }, sdbus::floating_slot);
  auto bus = sdbus::createProxy(*control_, "org.freedesktop.DBus", "/org/freedesktop/DBus");
  bus->callMethod("NameHasOwner")
      .onInterface("org.freedesktop.DBus")
      .withArguments(std::string("org.bluez"))
      .storeResultsTo(owned);
  const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  // Python takes a moment to start: wait on the bus for its name, not on a clock.
  while (!owned) {
    while (control_->processPendingRequest()) {
    }
    if (owned) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) throw std::runtime_error("the bluez5 mock did not start");
    pollfd fd{control_->getEventLoopPollData().fd, POLLIN, 0};
    ::poll(&fd, 1, static_cast<int>(left.count()));
  }
}

sdbus::IProxy& BluezDouble::proxy(const std::string& path) {
  auto& p = proxies_[path];
  if (!p) p = sdbus::createProxy(*control_, "org.bluez", path);
  return *p;
}

void BluezDouble::addObject(const std::string& path, const std::string& interface,
                            const Properties& properties, const std::vector<Method>& methods) {
  proxy("/")
      .callMethod("AddObject")
      .onInterface(kMock)
      .withArguments(path, interface, properties, methods);
  // The template's AddObject leaves the object manager's signal to its caller.
  std::map<std::string, Properties> interfaces{{interface, properties}};
  std::vector<sdbus::Variant> args{sdbus::Variant(sdbus::ObjectPath(path)),
                                   sdbus::Variant(interfaces)};
  proxy("/")
      .callMethod("EmitSignal")
      .onInterface(kMock)
      .withArguments(std::string("org.freedesktop.DBus.ObjectManager"),
                     std::string("InterfacesAdded"), std::string("oa{sa{sv}}"), args);
}

std::string BluezDouble::addAdapter() {
  std::string path;
  proxy("/")
      .callMethod("AddAdapter")
      .onInterface("org.bluez.Mock")
      .withArguments(std::string("hci0"), std::string("zem-test"))
      .storeResultsTo(path);
  std::string address;
  sdbus::Variant v;
  proxy(path)
      .callMethod("Get")
      .onInterface("org.freedesktop.DBus.Properties")
      .withArguments(std::string("org.bluez.Adapter1"), std::string("Address"))
      .storeResultsTo(v);
  return v.get<std::string>();
}

void BluezDouble::setAdapterPowered(bool powered) {
  proxy(adapterPath())
      .callMethod("UpdateProperties")
      .onInterface(kMock)
      .withArguments(std::string("org.bluez.Adapter1"),
                     Properties{{"Powered", sdbus::Variant(powered)}});
}

std::string BluezDouble::addDevice(const DoubleDevice& d, bool heard) {
  std::string devicePath = adapterPath() + "/dev_";
  for (char c : d.address)
    devicePath.push_back(c == ':' ? '_' : c);
  const std::string servicePath = devicePath + "/service0010";
  const std::string infoPath = servicePath + "/char0011";
  const std::string rxPath = servicePath + "/char0013";
  const std::string txPath = servicePath + "/char0015";
  const std::string serviceUuid = lower(PresenceGatt::service().text());
  platform::sim::Ed25519KeyPair keys(d.keySeed);

  Properties device{
      {"Address", sdbus::Variant(d.address)},
      {"AddressType", sdbus::Variant(std::string("random"))},
      {"Alias", sdbus::Variant(d.name.value_or(d.address))},
      {"Adapter", sdbus::Variant(sdbus::ObjectPath(adapterPath()))},
      {"UUIDs", sdbus::Variant(d.presenceService ? std::vector<std::string>{serviceUuid}
                                                 : std::vector<std::string>{})},
      {"Paired", sdbus::Variant(false)},
      {"Trusted", sdbus::Variant(false)},
      {"Blocked", sdbus::Variant(false)},
      {"Connected", sdbus::Variant(false)},
      {"ServicesResolved", sdbus::Variant(false)},
      {"ManufacturerData", sdbus::Variant(std::map<std::uint16_t, sdbus::Variant>{})},
  };
  if (d.name) device["Name"] = sdbus::Variant(*d.name);
  if (heard) device["RSSI"] = sdbus::Variant(std::int16_t{-60});

  // Connect makes the device connected with its services resolved, as BlueZ does once the GATT
  // database is read; the template's own Connect only emits a signal.
  std::string connect = "D = 'org.bluez.Device1'\n";
  if (d.faults.failsToConnect) {
    connect +=
        "raise dbus.exceptions.DBusException('Connection refused (111)', "
        "name='org.bluez.Error.Failed')\n";
  } else {
    connect +=
        "if not self.props[D]['Connected']:\n"
        "    self.UpdateProperties(D, {'Connected': dbus.Boolean(True)})\n"
        "    self.UpdateProperties(D, {'ServicesResolved': dbus.Boolean(True)})\n";
  }
  const std::string disconnect =
      "D = 'org.bluez.Device1'\n"
      "if not self.props[D]['Connected']:\n"
      "    raise dbus.exceptions.DBusException('Not Connected', "
      "name='org.bluez.Error.NotConnected')\n"
      "self.UpdateProperties(D, {'Connected': dbus.Boolean(False), 'ServicesResolved': "
      "dbus.Boolean(False)})\n"
      "rx = objects.get('" +
      rxPath +
      "')\n"
      "if rx is not None: rx.props['org.bluez.GattCharacteristic1']['Notifying'] = "
      "dbus.Boolean(False)\n";
  addObject(devicePath, kDevice, device,
            {Method{"Connect", "", "", connect}, Method{"Disconnect", "", "", disconnect}});
  devices_[devicePath] = d;

  if (d.presenceService && !d.faults.lacksService) {
    addObject(servicePath, "org.bluez.GattService1",
              {{"UUID", sdbus::Variant(serviceUuid)},
               {"Device", sdbus::Variant(sdbus::ObjectPath(devicePath))},
               {"Primary", sdbus::Variant(true)}},
              {});
    const std::string C = "C = 'org.bluez.GattCharacteristic1'\n";
    // BlueZ stores what it read in Value, and signals the change before the read's reply.
    const std::string readStored =
        C +
        "v = bytes(self.props[C]['Value'])\n"
        "self.UpdateProperties(C, {'Value': dbus.Array(v, signature='y')})\n"
        "ret = dbus.Array(v[int(args[0].get('offset', 0)):], signature='y')\n";
    const std::string failRead =
        "raise dbus.exceptions.DBusException('Operation failed with ATT error: 0x0e', "
        "name='org.bluez.Error.Failed')\n";
    const std::string notPermitted =
        "raise dbus.exceptions.DBusException('Read not permitted', "
        "name='org.bluez.Error.NotPermitted')\n";
    const std::string notSupported =
        "raise dbus.exceptions.DBusException('Operation is not supported', "
        "name='org.bluez.Error.NotSupported')\n";
    std::string write = C + "D = 'org.bluez.Device1'\n";
    if (d.faults.failsWrite) {
      write += failRead;
    } else if (d.faults.disconnectsMidExchange) {
      write += "objects['" + devicePath +
               "'].UpdateProperties(D, {'Connected': dbus.Boolean(False), 'ServicesResolved': "
               "dbus.Boolean(False)})\n";
    } else if (!d.faults.neverNotifies) {
      // Signs the nonce and notifies the signature on rx before the write's reply.
      write +=
          "from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey\n"
          "sig = Ed25519PrivateKey.from_private_bytes(bytes.fromhex('" +
          hex(platform::Bytes(d.keySeed.begin(), d.keySeed.end())) +
          "')).sign(bytes(args[0]))\n"
          "rx = objects['" +
          rxPath +
          "']\n"
          "rx.props[C]['Value'] = dbus.Array(sig, signature='y')\n"
          "if rx.props[C]['Notifying']:\n"
          "    rx.UpdateProperties(C, {'Value': dbus.Array(sig, signature='y')})\n";
    }
    const std::string startNotify =
        C + "self.UpdateProperties(C, {'Notifying': dbus.Boolean(True)})\n";
    const std::string stopNotify =
        C + "self.UpdateProperties(C, {'Notifying': dbus.Boolean(False)})\n";
    struct Char {
      platform::Uuid uuid;
      std::string path;
      std::vector<std::string> flags;
      platform::Bytes value;
      std::vector<Method> methods;
    };
    const Char chars[] = {
        {PresenceGatt::info(),
         infoPath,
         {"read"},
         keys.publicKey(),
         {Method{"ReadValue", "a{sv}", "ay", d.faults.failsRead ? failRead : readStored},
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
  return devicePath;
}

void BluezDouble::advertise(const std::string& devicePath, int rssi) {
  const auto& d = devices_.at(devicePath);
  Properties changed{{"RSSI", sdbus::Variant(static_cast<std::int16_t>(rssi))}};
  if (d.beaconUuid) {
    platform::Bytes frame{0x02, 0x15};
    frame.insert(frame.end(), d.beaconUuid->bytes.begin(), d.beaconUuid->bytes.end());
    frame.push_back(static_cast<std::uint8_t>(d.major >> 8));
    frame.push_back(static_cast<std::uint8_t>(d.major));
    frame.push_back(static_cast<std::uint8_t>(d.minor >> 8));
    frame.push_back(static_cast<std::uint8_t>(d.minor));
    frame.push_back(static_cast<std::uint8_t>(static_cast<std::int8_t>(d.measuredPower)));
    // a{qv}: the template's own default has the wrong type (aa{qv}).
    changed["ManufacturerData"] =
        sdbus::Variant(std::map<std::uint16_t, sdbus::Variant>{{0x004C, bytesVariant(frame)}});
  }
  // One signal for both, as BlueZ sends them. The mock's UpdateProperties cannot wrap a
  // dictionary, so the signal is emitted as it is.
  std::vector<sdbus::Variant> args{sdbus::Variant(std::string(kDevice)), sdbus::Variant(changed),
                                   sdbus::Variant(std::vector<std::string>{})};
  proxy(devicePath)
      .callMethod("EmitSignal")
      .onInterface(kMock)
      .withArguments(std::string("org.freedesktop.DBus.Properties"),
                     std::string("PropertiesChanged"), std::string("sa{sv}as"), args);
}

void BluezDouble::dropConnection(const std::string& devicePath) {
  proxy(devicePath)
      .callMethod("UpdateProperties")
      .onInterface(kMock)
      .withArguments(std::string(kDevice), Properties{{"Connected", sdbus::Variant(false)},
                                                      {"ServicesResolved", sdbus::Variant(false)}});
}

bool BluezDouble::connected(const std::string& devicePath) {
  sdbus::Variant v;
  proxy(devicePath)
      .callMethod("Get")
      .onInterface("org.freedesktop.DBus.Properties")
      .withArguments(std::string(kDevice), std::string("Connected"))
      .storeResultsTo(v);
  return v.get<bool>();
}

std::vector<DoubleCall> BluezDouble::calls(const std::string& path) {
  std::vector<sdbus::Struct<std::uint64_t, std::string, std::vector<sdbus::Variant>>> raw;
  proxy(path).callMethod("GetCalls").onInterface(kMock).storeResultsTo(raw);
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

void BluezDouble::stopBluez() {
  stop(mock_);
}

}  // namespace zem::test
