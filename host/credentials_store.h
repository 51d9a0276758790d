// The credentials file "credentials.dat": the record's JSON and one zero
// byte, sealed with a key kept in a KeyStore (the file names which), mode
// 0600, replaced whole on save. Every call reads or writes the file; failures
// are printed to standard error with the cause (never a token or key).
// Window thread only.
#pragma once

#include <filesystem>
#include <memory>

#include "common/error.h"
#include "common/secure_file/key_store.h"
#include "host/credentials_record.h"
#include "host/key_store.h"

namespace host {

// $XDG_CONFIG_HOME/HalcyraAccess, else ~/.config/HalcyraAccess.
std::filesystem::path credentialsFolder();

class CredentialsStore {
 public:
  // The key in this one store.
  CredentialsStore(std::filesystem::path folder, std::unique_ptr<KeyStore> keys);
  // The key in one of these, a new key in the first that takes it.
  CredentialsStore(std::filesystem::path folder, KeyStores keys);

  // Keeps the file's key; a key is made only when there is no file, or when
  // every store answered and none opens the old one (it holds nothing anyone
  // can read). A failed save leaves the old file as it was.
  [[nodiscard]] common::Status save(const CredentialsRecord& record);
  // Fails when there is no usable file: missing, empty, sealed with a key no
  // store holds, changed, or not a record. Fails with kind kTimeout instead
  // when a key store did not answer: the file may be fine, ask again later.
  [[nodiscard]] common::Result<CredentialsRecord> load();
  // A missing file is success.
  [[nodiscard]] common::Status clear();

  std::filesystem::path path() const { return folder_ / "credentials.dat"; }

 private:
  std::filesystem::path folder_;
  common::SealedFileKeys keys_;
};

}  // namespace host
