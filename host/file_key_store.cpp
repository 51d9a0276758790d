/*
 * Keeps the credentials key as raw bytes in one file, credentials.key, inside the given folder.
 * Loading tells three outcomes apart: no file gives an empty optional, a file that exists but
 * cannot be opened gives a permission error, and a wrong length gives an invalid error.
 */
#include <fstream>
#include <iterator>

#include "host/credentials_file.h"
#include "host/key_store.h"

namespace host {
namespace {

class FileKeyStore final : public KeyStore {
 public:
  explicit FileKeyStore(std::filesystem::path dir) : dir_(std::move(dir)) {}

  common::Result<std::optional<SecretBytes>> load() override {
    std::ifstream in(path(), std::ios::binary);
    if (!in) {
      std::error_code ec;
      if (!std::filesystem::exists(path(), ec)) return std::optional<SecretBytes>();
      return common::fail("credentials: cannot read key file", common::ErrorKind::kPermission);
    }
    // The extra parentheses around the first iterator keep this a variable; without them C++ would
    // parse the line as a function declaration.
    SecretBytes key((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (key.size() != kCredentialsKeySize) {
      return common::fail("credentials: key file has the wrong size", common::ErrorKind::kInvalid);
    }
    return std::optional<SecretBytes>(std::move(key));
  }

  common::Status save(const SecretBytes& key) override {
    if (auto written = writePrivateFile(dir_, path(), key); !written) {
      return common::fail(written.error().wrap("credentials: write key file"));
    }
    return common::ok();
  }

 private:
  std::filesystem::path path() const { return dir_ / "credentials.key"; }
  std::filesystem::path dir_;
};

}  // namespace

std::unique_ptr<KeyStore> makeFileKeyStore(std::filesystem::path dir) {
  return std::make_unique<FileKeyStore>(std::move(dir));
}

}  // namespace host
