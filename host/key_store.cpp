#include "host/key_store.h"

namespace host {
namespace {

// Asking the Secret Service can take a moment, so the choice is made at the
// first use of the key rather than at start-up.
class LazyKeyStore final : public KeyStore {
 public:
  explicit LazyKeyStore(std::filesystem::path dir) : dir_(std::move(dir)) {}

  common::Result<std::optional<SecretBytes>> load() override { return chosen().load(); }
  common::Status save(const SecretBytes& key) override { return chosen().save(key); }

 private:
  KeyStore& chosen() {
    if (!store_) {
      store_ = makeSecretServiceKeyStore();
      if (!store_) store_ = makeFileKeyStore(dir_);
    }
    return *store_;
  }

  std::filesystem::path dir_;
  std::unique_ptr<KeyStore> store_;
};

}  // namespace

std::unique_ptr<KeyStore> makeDefaultKeyStore(const std::filesystem::path& dir) {
  return std::make_unique<LazyKeyStore>(dir);
}

}  // namespace host
