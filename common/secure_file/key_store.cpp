#include "common/secure_file/key_store.h"

namespace common {
namespace {

// Asking the Secret Service can take a moment, so the choice is made at the
// first use of the key rather than at start-up.
class LazyKeyStore final : public KeyStore {
 public:
  LazyKeyStore(std::filesystem::path dir, KeyIdentity identity)
      : dir_(std::move(dir)), identity_(std::move(identity)) {}

  Result<std::optional<SecretBytes>> load() override { return chosen().load(); }
  Status save(const SecretBytes& key) override { return chosen().save(key); }

 private:
  KeyStore& chosen() {
    if (!store_) {
      store_ = makeSecretServiceKeyStore(identity_.purpose, identity_.label);
      if (!store_) store_ = makeFileKeyStore(dir_, identity_.file_name);
    }
    return *store_;
  }

  std::filesystem::path dir_;
  KeyIdentity identity_;
  std::unique_ptr<KeyStore> store_;
};

}  // namespace

std::unique_ptr<KeyStore> makeDefaultKeyStore(const std::filesystem::path& dir, KeyIdentity identity) {
  return std::make_unique<LazyKeyStore>(dir, std::move(identity));
}

}  // namespace common
