// Where the credentials file's key is kept: the Secret Service when one
// answers, else a 0600 key file beside the credentials file. Tests replace
// the store with a fake. Window thread only.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "common/error.h"
#include "host/credentials_crypto.h"

namespace host {

class KeyStore {
 public:
  virtual ~KeyStore() = default;
  // The stored key, or nullopt when none is stored yet.
  [[nodiscard]] virtual common::Result<std::optional<SecretBytes>> load() = 0;
  [[nodiscard]] virtual common::Status save(const SecretBytes& key) = 0;
};

// The key file "credentials.key" in `dir`, mode 0600.
std::unique_ptr<KeyStore> makeFileKeyStore(std::filesystem::path dir);

// The Secret Service's store, or nullptr when no Secret Service answers
// within a short time.
std::unique_ptr<KeyStore> makeSecretServiceKeyStore();

// The Secret Service's store when one answers, else the key file in `dir`;
// chosen on first use.
std::unique_ptr<KeyStore> makeDefaultKeyStore(const std::filesystem::path& dir);

}  // namespace host
