/*
 * Produces the Python source for python-dbusmock method bodies that imitate BlueZ Device1,
 * Adapter1 and GattCharacteristic1 behaviour in the tests. Each function joins fixed Python lines
 * with the caller's paths, counts or bytes into one string. The mock runs that string with self,
 * args and objects in scope and replies with ret. State that must outlast a single mocked object,
 * such as per-device connection counts and the call logs of removed objects, is kept as attributes
 * on the root object '/'.
 */
#include "bluez/MockMethods.h"

namespace zem::test::mock {
namespace {
// Python prelude lines binding D and C to interface names, prepended so the generated bodies can
// write self.props[D] and self.props[C].
const std::string kDevice = "D = 'org.bluez.Device1'\n";
const std::string kCharacteristic = "C = 'org.bluez.GattCharacteristic1'\n";

// Lowercase hex with two digits per byte, the form bytes.fromhex reads in the Python body; for
// example, {0x5a, 0x01} gives "5a01".
std::string hex(const platform::Bytes& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s;
  for (auto b : bytes) {
    s.push_back(kDigits[b >> 4]);
    s.push_back(kDigits[b & 0xF]);
  }
  return s;
}
}  // namespace

std::string raise(const std::string& name, const std::string& message) {
  // A raise ends the Python body, so when a body places a raise under a check, the lines after it
  // run only when the check is false.
  return "raise dbus.exceptions.DBusException('" + message + "', name='" + name + "')\n";
}

// The count lives on the root object, keyed by devicePath, so it survives the device object being
// removed and recreated. With unresolvedConnections 1, the first connect sets the count to 1,
// which is not greater than 1, so only Connected turns on. The second connect reaches 2, and
// ServicesResolved follows. A connect to an already connected device changes no property but is
// still counted.
std::string connect(bool fails, int unresolvedConnections, const std::string& devicePath) {
  if (fails) return raise("org.bluez.Error.Failed", "Connection refused (111)");
  return kDevice +
         "root = objects['/']\n"
         "if not hasattr(root, 'connects'): root.connects = {}\n"
         "root.connects['" +
         devicePath + "'] = root.connects.get('" + devicePath +
         "', 0) + 1\n"
         "if not self.props[D]['Connected']:\n"
         "    self.UpdateProperties(D, {'Connected': dbus.Boolean(True)})\n"
         "    if root.connects['" +
         devicePath + "'] > " + std::to_string(unresolvedConnections) +
         ":\n"
         "        self.UpdateProperties(D, {'ServicesResolved': dbus.Boolean(True)})\n";
}

// rx is looked up with get, so a missing characteristic is skipped. Its Notifying is set on props
// directly, which emits no signal.
std::string disconnect(const std::string& rxPath, bool timesOut) {
  if (timesOut) return raise("org.freedesktop.DBus.Error.NoReply", "Did not receive a reply.");
  return kDevice + "if not self.props[D]['Connected']:\n    " +
         raise("org.bluez.Error.NotConnected", "Not Connected") +
         "self.UpdateProperties(D, {'Connected': dbus.Boolean(False), "
         "'ServicesResolved': dbus.Boolean(False)})\n"
         "rx = objects.get('" +
         rxPath +
         "')\n"
         "if rx is not None: rx.props['org.bluez.GattCharacteristic1']['Notifying'] = "
         "dbus.Boolean(False)\n";
}

// Matches the path and every object under it, then removes the longest paths first so children go
// before parents. Before each removal it copies the object's call log onto the root and records
// only its org.bluez interfaces for the InterfacesRemoved signal.
std::string removeDevice() {
  // Loops, not comprehensions: the method body runs in exec(), whose comprehensions cannot see
  // its local names.
  return "path = str(args[0])\n"
         "if path not in objects:\n    " +
         raise("org.bluez.Error.DoesNotExist", "Does Not Exist") +
         "root = objects['/']\n"
         "if not hasattr(root, 'removed_calls'): root.removed_calls = {}\n"
         "gone = []\n"
         "for o in list(objects):\n"
         "    if o == path or o.startswith(path + '/'): gone.append(o)\n"
         "gone.sort(key=len, reverse=True)\n"
         "for o in gone:\n"
         "    root.removed_calls.setdefault(o, []).extend(objects[o].call_log)\n"
         "    interfaces = []\n"
         "    for i in objects[o].props.keys():\n"
         "        if i.startswith('org.bluez.'): interfaces.append(i)\n"
         "    self.RemoveObject(o)\n"
         "    root.EmitSignal('org.freedesktop.DBus.ObjectManager', 'InterfacesRemoved', 'oas', "
         "[dbus.ObjectPath(o), interfaces])\n";
}

// The call count is kept on the adapter object itself. With failures 1, the first call raises
// InProgress and the second sets Discovering.
std::string startDiscoveryFailing(int failures) {
  return "A = 'org.bluez.Adapter1'\n"
         "self.discovery_calls = getattr(self, 'discovery_calls', 0) + 1\n"
         "if self.discovery_calls <= " +
         std::to_string(failures) + ":\n    " +
         raise("org.bluez.Error.InProgress", "Operation already in progress") +
         "self.UpdateProperties(A, {'Discovering': dbus.Boolean(True)})\n";
}

// An unknown path, or a root that has seen no removal yet, returns an empty list.
std::string removedCalls() {
  return "ret = getattr(objects['/'], 'removed_calls', {}).get(str(args[0]), [])\n";
}

// Writes back the unchanged value so a PropertiesChanged signal is emitted, then returns the slice
// starting at the offset option, which defaults to 0.
std::string readStored() {
  return kCharacteristic +
         "v = bytes(self.props[C]['Value'])\n"
         "self.UpdateProperties(C, {'Value': dbus.Array(v, signature='y')})\n"
         "ret = dbus.Array(v[int(args[0].get('offset', 0)):], signature='y')\n";
}

std::string setNotifying(bool on) {
  return kCharacteristic + "self.UpdateProperties(C, {'Notifying': dbus.Boolean(" +
         (on ? "True" : "False") + ")})\n";
}

// Acts on the object at devicePath rather than on self, so a method of any object can drop a
// device's link.
std::string dropLink(const std::string& devicePath) {
  return kDevice + "objects['" + devicePath +
         "'].UpdateProperties(D, {'Connected': dbus.Boolean(False), "
         "'ServicesResolved': dbus.Boolean(False)})\n";
}

// Derives the key from the seed with the cryptography package and signs the bytes written. The
// signature is always stored on rx, so a later read finds it, but it is signalled only while rx is
// notifying.
std::string signAndNotify(const platform::Bytes& seed, const std::string& rxPath) {
  return kCharacteristic +
         "from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey\n"
         "sig = Ed25519PrivateKey.from_private_bytes(bytes.fromhex('" +
         hex(seed) +
         "')).sign(bytes(args[0]))\n"
         "rx = objects['" +
         rxPath +
         "']\n"
         "rx.props[C]['Value'] = dbus.Array(sig, signature='y')\n"
         "if rx.props[C]['Notifying']:\n"
         "    rx.UpdateProperties(C, {'Value': dbus.Array(sig, signature='y')})\n";
}

}  // namespace zem::test::mock
