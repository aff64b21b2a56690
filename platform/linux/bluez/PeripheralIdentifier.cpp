/*
 * Derives a stable, name-based UUID for a device as seen through one adapter: SHA-1 over a fixed
 * namespace UUID followed by "ADAPTER/DEVICE", shaped into a version 5 UUID. The same pair of
 * addresses always maps to the same identifier.
 */
#include "platform/linux/bluez/PeripheralIdentifier.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <vector>

namespace zem::platform::bluez {
namespace {
// The namespace of these identifiers (a random UUID, fixed for good).
constexpr const char* kNamespace = "6f1b2d4e-8a53-4c0f-9e27-3b5d8c1a7f60";

std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}
}  // namespace

Uuid peripheralIdentifier(const std::string& adapterAddress, const std::string& deviceAddress) {
  const Uuid ns = *Uuid::parse(kNamespace);
  // Upper-casing makes "aa:bb:…" and "AA:BB:…" hash alike; the adapter comes first, so one device
  // seen by two adapters gets two identifiers.
  const std::string name = upper(adapterAddress) + "/" + upper(deviceAddress);
  std::vector<unsigned char> input(ns.bytes.begin(), ns.bytes.end());
  input.insert(input.end(), name.begin(), name.end());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(input.data(), input.size(), digest, &length, EVP_sha1(), nullptr);
  Uuid out;
  // SHA-1 yields 20 bytes; only the first 16 fill the UUID.
  std::copy(digest, digest + 16, out.bytes.begin());
  out.bytes[6] = static_cast<std::uint8_t>((out.bytes[6] & 0x0F) | 0x50);  // version 5
  out.bytes[8] = static_cast<std::uint8_t>((out.bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return out;
}

}  // namespace zem::platform::bluez
