#pragma once

#include <filesystem>
#include <mutex>

#include "zem/platform/Keychain.h"

namespace zem::platform {

// Keychain items as files: one file per account in a directory only the owner may enter (0700),
// each file readable and writable by the owner only (0600) and written whole before it appears
// under its name, so a reader sees an item complete or not at all. File names are the hex form
// of the account name, so no account can name a path outside the directory. Item data is never
// printed or logged. The accessibility class is accepted and not enforced: a Linux user session
// has no "first unlock".
class LinuxKeychain final : public Keychain {
 public:
  // Keeps the items in `directory`, created (0700) on first use.
  explicit LinuxKeychain(std::filesystem::path directory);

  KeychainStatus add(std::string_view account, std::string_view data,
                     KeychainAccessibility accessibility) override;
  KeychainReadResult copyMatching(std::string_view account) override;
  KeychainStatus remove(std::string_view account) override;

  // Returns the default directory: "Keychain" next to the application's documents directory.
  static std::filesystem::path defaultDirectory();

 private:
  bool ensureDirectory();
  std::filesystem::path itemPath(std::string_view account) const;

  std::filesystem::path directory_;
  std::mutex mutex_;
};

}  // namespace zem::platform
