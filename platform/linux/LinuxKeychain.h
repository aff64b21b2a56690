#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "zem/platform/Keychain.h"

namespace zem::platform {

// Keychain items as files: one file per account in a directory only the owner may enter (0700),
// each file readable and writable by the owner only (0600) and written whole before it appears
// under its name, so a reader sees an item complete or not at all. File names are the hex form
// of the account name, so no account can name a path outside the directory. Item data is never
// printed or logged. The accessibility class is accepted and not enforced: a Linux user session
// has no "first unlock".
//
// Every operation first checks the directory (not a link, a directory, owned by this user; a
// widened mode is narrowed to 0700) and then works inside the directory it checked, so that a
// link or rename in between cannot send it elsewhere; a directory that fails the check fails the
// operation.
class LinuxKeychain final : public Keychain {
 public:
  // Keeps the items in `directory`, created (0700) by the first add. Removes the temporary files
  // that writes of processes no longer running left there.
  explicit LinuxKeychain(std::filesystem::path directory);

  KeychainStatus add(std::string_view account, std::string_view data,
                     KeychainAccessibility accessibility) override;
  KeychainReadResult copyMatching(std::string_view account) override;
  KeychainStatus remove(std::string_view account) override;
  // Renames the complete new item over the old one: one step.
  KeychainStatus replace(std::string_view account, std::string_view data,
                         KeychainAccessibility accessibility) override;

 private:
  class Directory;

  static std::string itemName(std::string_view account);
  // Writes `data` to a new temporary file (0600) in `directory`, flushed; returns its name.
  static std::optional<std::string> writeTemporary(const Directory& directory,
                                                   std::string_view data);
  void removeLeftoverTemporaries();

  const std::filesystem::path directory_;
  std::mutex mutex_;
};

}  // namespace zem::platform
