/*
 * Names the D-Bus service and interfaces used to reach BlueZ: its adapters, devices and GATT
 * objects, the standard Properties and ObjectManager interfaces, and the bus daemon's own
 * interface, all compared as exact strings.
 */
#pragma once

namespace zem::platform::bluez {

// BlueZ's bus name and the D-Bus interfaces the Bluetooth services use.
inline constexpr const char* kBluezService = "org.bluez";
inline constexpr const char* kAdapterInterface = "org.bluez.Adapter1";
inline constexpr const char* kDeviceInterface = "org.bluez.Device1";
inline constexpr const char* kGattServiceInterface = "org.bluez.GattService1";
inline constexpr const char* kGattCharacteristicInterface = "org.bluez.GattCharacteristic1";
inline constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";
inline constexpr const char* kObjectManagerInterface = "org.freedesktop.DBus.ObjectManager";
inline constexpr const char* kBusInterface = "org.freedesktop.DBus";

}  // namespace zem::platform::bluez
