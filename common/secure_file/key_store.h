// Where the key of a sealed file is kept: the Secret Service or a 0600 key
// file beside the sealed file. The sealed file names the store that holds its
// key; SealedFileKeys finds the key there, else in the other store, and makes
// a new one only while no sealed file exists. Tests replace the stores with
// fakes. One thread at a time.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/secure_file/seal.h"

namespace common {

class KeyStore {
 public:
  virtual ~KeyStore() = default;
  virtual KeyLocation location() const = 0;
  // The stored key, or nullopt when the store answered that it holds none (a
  // store this system does not have answers so). A failure of kind kInvalid
  // means the stored key is unusable; any other failure (kTimeout: it did not
  // answer in time) leaves open whether it holds one: ask again later.
  [[nodiscard]] virtual Result<std::optional<SecretBytes>> load() = 0;
  [[nodiscard]] virtual Status save(const SecretBytes& key) = 0;
};

// In order of preference for a new key.
using KeyStores = std::vector<std::unique_ptr<KeyStore>>;

// Names one key: its file name for the key file, its "purpose" attribute
// and its label for the Secret Service.
struct KeyIdentity {
  std::string file_name;
  std::string purpose;
  std::string label;
};

// The key file `file_name` in `dir`, mode 0600 in a 0700 folder.
std::unique_ptr<KeyStore> makeFileKeyStore(std::filesystem::path dir, std::string file_name);

// The Secret Service's store; each call asks it anew, waiting a short time.
std::unique_ptr<KeyStore> makeSecretServiceKeyStore(std::string purpose, std::string label);

// The Secret Service, then the key file in `dir`.
KeyStores makeDefaultKeyStores(const std::filesystem::path& dir, const KeyIdentity& identity);

// The key of one sealed file across the stores that may keep it.
class SealedFileKeys {
 public:
  SealedFileKeys(KeyStores stores, std::string description);

  // Opens a sealed blob with the key of the store it names, else with one of
  // another store. Fails with kind kTimeout when no key opened it and a store
  // did not answer (try again later), else with kind kInvalid (changed,
  // truncated, not sealed, or no stored key opens it).
  [[nodiscard]] Result<std::string> open(const SecretBytes& sealed);
  // Seals the new content of a file whose current content is `existing`
  // (empty when there is no file). An existing file's key is kept, and the
  // blob names the store where it was found; only without a file is a
  // stored key reused or, failing that, a new one made and saved in the
  // first store that takes it. Fails as `open` does when the existing file's
  // key is not found, and never makes a key then.
  [[nodiscard]] Result<SecretBytes> seal(std::string_view plaintext, const SecretBytes& existing);

 private:
  struct Found {
    SecretBytes key;
    KeyLocation location;
  };
  Result<Found> keyOpening(const SecretBytes& sealed, std::string* plain);
  Result<Found> keyForNewFile();

  KeyStores stores_;
  std::string description_;
};

}  // namespace common
