/*
 * Keeps a key as the raw bytes of one file in a given directory. Loading tells an absent file
 * (success with an empty optional) from an unreadable one and from one of the wrong size, and
 * saving goes through writePrivateFile.
 */
#include <fstream>
#include <iterator>

#include "common/secure_file/key_store.h"
#include "common/secure_file/private_file.h"

namespace common {
namespace {

class FileKeyStore final : public KeyStore {
 public:
  FileKeyStore(std::filesystem::path dir, std::string file_name)
      : dir_(std::move(dir)), file_name_(std::move(file_name)) {}

  KeyLocation location() const override { return KeyLocation::kKeyFile; }

  Result<std::optional<SecretBytes>> load() override {
    std::ifstream in(path(), std::ios::binary);
    if (!in) {
      std::error_code ec;
      // The error_code overload reports through `ec` instead of throwing, keeping failures within
      // the Result.
      if (!std::filesystem::exists(path(), ec)) return std::optional<SecretBytes>();
      return fail("key file: cannot read " + path().string(), ErrorKind::kPermission);
    }
    // The extra parentheses stop this from being parsed as a function declaration.
    SecretBytes key((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A truncated or overlong file is refused here, so callers only receive keys of exactly
    // kSealKeySize bytes.
    if (key.size() != kSealKeySize) return fail("key file: wrong size", ErrorKind::kInvalid);
    return std::optional<SecretBytes>(std::move(key));
  }

  Status save(const SecretBytes& key) override {
    if (auto written = writePrivateFile(dir_, path(), key); !written) {
      return fail(written.error().wrap("key file: write"));
    }
    return ok();
  }

 private:
  std::filesystem::path path() const { return dir_ / file_name_; }
  std::filesystem::path dir_;
  std::string file_name_;
};

}  // namespace

std::unique_ptr<KeyStore> makeFileKeyStore(std::filesystem::path dir, std::string file_name) {
  return std::make_unique<FileKeyStore>(std::move(dir), std::move(file_name));
}

}  // namespace common
