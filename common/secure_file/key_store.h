// Where the key of a sealed file is kept: the Secret Service when one
// answers, else a 0600 key file beside the sealed file. Tests replace the
// store with a fake. One thread at a time.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "common/error.h"
#include "common/secure_file/seal.h"

namespace common {

class KeyStore {
 public:
  virtual ~KeyStore() = default;
  // The stored key, or nullopt when none is stored yet.
  [[nodiscard]] virtual Result<std::optional<SecretBytes>> load() = 0;
  [[nodiscard]] virtual Status save(const SecretBytes& key) = 0;
};

// Names one key: its file name for the key file, its "purpose" attribute
// and its label for the Secret Service.
struct KeyIdentity {
  std::string file_name;
  std::string purpose;
  std::string label;
};

// The key file `file_name` in `dir`, mode 0600 in a 0700 folder.
std::unique_ptr<KeyStore> makeFileKeyStore(std::filesystem::path dir, std::string file_name);

// The Secret Service's store, or nullptr when no Secret Service answers
// within a short time.
std::unique_ptr<KeyStore> makeSecretServiceKeyStore(std::string purpose, std::string label);

// The Secret Service's store when one answers, else the key file in `dir`;
// chosen on first use.
std::unique_ptr<KeyStore> makeDefaultKeyStore(const std::filesystem::path& dir, KeyIdentity identity);

}  // namespace common
