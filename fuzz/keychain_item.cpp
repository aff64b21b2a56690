// The keychain item reader: whatever bytes a credential's item file holds (written by an older
// version, damaged, or replaced by someone with the user's rights), read through SecureStore.
//
// Property: the credential reads as the item's bytes exactly when they are UTF-8 text, and as
// the default otherwise; reading never throws.
#include <fcntl.h>
#include <unistd.h>
#include <utf8proc.h>

#include "platform/linux/LinuxKeychain.h"
#include "support/FuzzCheck.h"
#include "zemSdk/settings/SecureStore.h"

namespace {
namespace fs = std::filesystem;

// utf8proc's view, independent of the SDK's own check.
bool isUtf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(bytes.data());
  std::size_t left = bytes.size();
  while (left > 0) {
    utf8proc_int32_t codepoint;
    const utf8proc_ssize_t n = utf8proc_iterate(p, static_cast<utf8proc_ssize_t>(left), &codepoint);
    if (n <= 0) return false;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

// One keychain directory for the run, removed when the run ends.
struct Keychain {
  Keychain() {
    std::string pattern = (fs::temp_directory_path() / "zem-fuzz-keychain-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
    keychain.emplace(root / "Keychain");
    store.emplace("apiKey", "", *keychain);
    store->setValue("placeholder");
    for (const auto& entry : fs::directory_iterator(root / "Keychain"))
      item = entry.path();
    zem::fuzz::require(!item.empty(), "no item file was written");
  }
  ~Keychain() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  fs::path root;
  fs::path item;
  std::optional<zem::platform::LinuxKeychain> keychain;
  std::optional<zem::SecureStore> store;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Keychain k;
  const std::string_view bytes = zem::fuzz::textOf(data, size);
  // Overwritten, then cut to length: truncating first would have ext4 flush the file at close.
  const int fd = ::open(k.item.c_str(), O_WRONLY | O_CLOEXEC);
  zem::fuzz::require(fd >= 0, "the item file cannot be opened");
  const bool written =
      ::pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()) &&
      ::ftruncate(fd, static_cast<off_t>(bytes.size())) == 0;
  ::close(fd);
  zem::fuzz::require(written, "the item file cannot be written");
  const std::string read = k.store->value();
  zem::fuzz::require(read == (isUtf8(bytes) ? bytes : std::string_view()),
                     "the credential read is not the item's UTF-8 text or the default");
  return 0;
}
