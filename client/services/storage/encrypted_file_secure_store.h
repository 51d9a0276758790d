// The secure store as one sealed file: every entry in one JSON object,
// sealed with AES-256-GCM (common/secure_file) in "secure_store.dat", mode
// 0600 in a 0700 folder, replaced whole on each change. The key is made on
// the first write while no file exists and kept in one of the given key
// stores; the file names which. Every call reads or writes the file, so
// nothing is cached in memory between calls. UI thread only.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>

#include "client/services/storage/secure_store.h"
#include "common/secure_file/key_store.h"

namespace app {

class EncryptedFileSecureStore : public SecureStore {
 public:
  EncryptedFileSecureStore(std::filesystem::path folder, common::KeyStores keys);
  EncryptedFileSecureStore(std::filesystem::path folder, std::unique_ptr<common::KeyStore> keys);

  // A file that no stored key opens (another key, changed, truncated)
  // raises SecureStoreError with code "decrypt"; removeAll recovers from it.
  // A key store that did not answer raises code "key": try again later.
  std::optional<std::string> read(const std::string& key) override;
  void write(const std::string& key, const std::string& value) override;
  void remove(const std::string& key) override;
  // Deletes the file; the key stays.
  void removeAll() override;

  std::filesystem::path path() const { return folder_ / "secure_store.dat"; }

 private:
  std::optional<common::SecretBytes> readSealed();
  std::map<std::string, std::string> load();
  void store(const std::map<std::string, std::string>& entries);

  std::filesystem::path folder_;
  common::SealedFileKeys keys_;
};

// $XDG_CONFIG_HOME/HalcyraAccess, else ~/.config/HalcyraAccess.
std::filesystem::path clientConfigFolder();

// The store in clientConfigFolder(), its key in the Secret Service, else in
// the key file "secure_store.key" beside it.
std::shared_ptr<SecureStore> makeDefaultSecureStore();

}  // namespace app
